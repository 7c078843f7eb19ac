/*
 * Computes hex digests and checks signatures through OpenSSL's EVP interface. digest_of holds the
 * accepted hash names for both the one-shot and the incremental digest. verify_signature decodes
 * the signature, builds a public key as the key type and scheme demand, then runs one verification
 * path shared by all of them. Keys and digest contexts sit in unique_ptr, so early returns free
 * them.
 */
#include "tuf/crypto.hpp"

#include <cstring>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace zoq::distribution::tuf {
namespace {

// Names must match exactly, so "SHA256" is refused. The returned objects belong to OpenSSL and are
// not freed here.
const EVP_MD* digest_of(std::string_view algorithm) {
  if (algorithm == "sha256") return EVP_sha256();
  if (algorithm == "sha512") return EVP_sha512();
  return nullptr;
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // The high half comes first: byte 0xAF becomes "af".
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

// Lowercase or uppercase hex of even length; signatures are data, not names.
std::optional<std::vector<unsigned char>> from_hex(std::string_view text) {
  // An even length keeps 2 * i + 1 in range below. Empty text passes and gives an empty vector,
  // which verify_signature refuses itself.
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<unsigned char> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return out;
}

struct PkeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct MdCtxFree { void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Pkey read_pem(const std::string& pem) {
  // The BIO reads straight from the string's memory without a copy, so it must be freed while pem
  // is alive. Text that is not a PEM public key gives a null key.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  Pkey key(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

// OpenSSL may report this curve under either name. The base id only says that a key is
// elliptic-curve, so this test is what keeps other curves out.
bool is_p256(EVP_PKEY* key) {
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return false;
  return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

}  // namespace

std::optional<std::string> hex_digest(std::string_view algorithm, std::string_view bytes) {
  const EVP_MD* md = digest_of(algorithm);
  if (!md) return std::nullopt;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr) != 1) return std::nullopt;
  // size is the real digest length, not the buffer's: 32 bytes for sha256, giving 64 hex digits.
  return to_hex(out, size);
}

// Defined here to keep OpenSSL out of the header. The moves and the destructor are defaulted below
// for the same reason, as unique_ptr needs the complete type to delete it.
struct Digest::State {
  MdCtx ctx;
};

Digest::Digest(std::unique_ptr<State> state) : state_(std::move(state)) {}
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

std::optional<Digest> Digest::create(std::string_view algorithm) {
  const EVP_MD* md = digest_of(algorithm);
  if (!md) return std::nullopt;
  auto state = std::make_unique<State>();
  state->ctx.reset(EVP_MD_CTX_new());
  if (!state->ctx || EVP_DigestInit_ex(state->ctx.get(), md, nullptr) != 1) return std::nullopt;
  return Digest(std::move(state));
}

// A moved-from Digest has no state, so it must not be updated or finished.
void Digest::update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()); }

// Finalising ends the context, so this is called once, after the last update.
std::string Digest::finish_hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), out, &size);
  return to_hex(out, size);
}

bool verify_signature(const Key& key, std::string_view signature_hex, std::string_view message) {
  auto signature = from_hex(signature_hex);
  if (!signature || signature->empty()) return false;
  Pkey pkey;
  // Stays null for ed25519, which does its own hashing and which OpenSSL accepts only without a
  // digest.
  const EVP_MD* md = nullptr;
  bool pss = false;
  if (key.keytype == "ed25519" && key.scheme == "ed25519") {
    auto raw = from_hex(key.public_key);
    // A raw ed25519 public key is 32 bytes, so 64 hex digits.
    if (!raw || raw->size() != 32 || key.public_key.size() != 64) return false;
    pkey.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size()));
  } else if ((key.keytype == "ecdsa" || key.keytype == "ecdsa-sha2-nistp256") && key.scheme == "ecdsa-sha2-nistp256") {
    pkey = read_pem(key.public_key);
    // The key type in the metadata is only a label, so the key found in the PEM is tested too; an
    // RSA key labelled ecdsa fails here.
    if (!pkey || EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_EC || !is_p256(pkey.get())) return false;
    md = EVP_sha256();
  } else if (key.keytype == "rsa" && key.scheme == "rsassa-pss-sha256") {
    pkey = read_pem(key.public_key);
    // RSA keys shorter than 2048 bits are refused even if the signature would match.
    if (!pkey || EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(pkey.get()) < 2048) return false;
    md = EVP_sha256();
    pss = true;
  } else {
    return false;
  }
  if (!pkey) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, pkey.get()) != 1) return false;
  // OpenSSL defaults to PKCS #1 v1.5 padding for RSA, so PSS has to be set after the init and
  // before verifying. pctx belongs to ctx and is not freed separately.
  if (pss && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
              EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) != 1 ||
              EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO) != 1))
    return false;
  // The call can also return 0 or a negative value, so only a comparison with 1 keeps errors from
  // passing as valid.
  return EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace zoq::distribution::tuf
