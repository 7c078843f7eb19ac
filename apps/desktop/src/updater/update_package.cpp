/*
 * Reads the publisher's metadata and checks package signatures with OpenSSL. `announced_update`
 * validates the fields and keeps the version text and the decoded signature in a `PendingUpdate`;
 * once the package is there, `update_signature_valid` rebuilds the signed text from that same
 * version and the package bytes and verifies it. Keys and signatures both enter as hex through
 * `from_hex`, which insists on an exact length.
 */
#include "updater/update_package.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <charconv>
#include <memory>

#include <nlohmann/json.hpp>

namespace zoq::desktop {

namespace {

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text, std::size_t bytes) {
  if (text.size() != bytes * 2) return std::nullopt;
  std::vector<std::uint8_t> out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) {
    const char* first = text.data() + 2 * i;
    // Both characters are checked first because `from_chars` would accept "1g" as 1 and leave the
    // "g" unread.
    if (!std::isxdigit(static_cast<unsigned char>(first[0])) || !std::isxdigit(static_cast<unsigned char>(first[1])))
      return std::nullopt;
    std::from_chars(first, first + 2, out[i], 16);
  }
  return out;
}

using Version = std::array<std::uint64_t, 3>;

// Exactly three dot-separated decimal numbers without leading zeros.
std::optional<Version> parse_version(std::string_view text) {
  Version version{};
  for (std::size_t part = 0; part < 3; ++part) {
    const std::size_t dot = part < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = text.substr(0, dot);
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    // A number too large for 64 bits comes back as an error and is refused, not wrapped.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version[part]);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    text.remove_prefix(part < 2 ? dot + 1 : dot);
  }
  return version;
}

// The lower-case digits are part of the signed text; changing their case would make existing
// signatures fail.
std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Null when the text is not 64 hex digits or OpenSSL refuses the bytes, so callers need a single
// test.
std::unique_ptr<EVP_PKEY, KeyFree> ed25519_key(std::string_view hex) {
  const auto raw = from_hex(hex, 32);
  if (!raw) return nullptr;
  return std::unique_ptr<EVP_PKEY, KeyFree>(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size()));
}

}  // namespace

std::expected<std::optional<PendingUpdate>, std::string> announced_update(std::string_view metadata,
                                                                          std::string_view current) {
  const auto invalid = std::unexpected(std::string(kInvalidPublisherMetadata));
  // With exceptions turned off, malformed JSON yields a discarded value, which the next line
  // refuses.
  const auto document = nlohmann::json::parse(metadata, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return invalid;
  // Gives a pointer into `document`, or null when the field is absent or not a string, so the
  // result must not outlive the document.
  const auto field = [&](const char* key) -> const std::string* {
    const auto found = document.find(key);
    return found != document.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* version = field("version");
  const std::string* url = field("url");
  const std::string* signature = field("signature");
  if (!version || !url || !signature) return invalid;
  const auto announced = parse_version(*version);
  const auto running = parse_version(current);
  auto signature_bytes = from_hex(*signature, 64);
  if (!announced || !running || !signature_bytes || !url->starts_with("https://")) return invalid;
  // The arrays compare number by number from the left, so 0.10.0 is newer than 0.9.3, which a text
  // comparison would get wrong. An equal version counts as no update.
  if (*announced <= *running) return std::optional<PendingUpdate>();
  return std::optional<PendingUpdate>(PendingUpdate{*version, *url, std::move(*signature_bytes)});
}

bool publisher_key_usable(std::string_view public_key) { return ed25519_key(public_key) != nullptr; }

std::string update_signing_text(std::string_view version, std::string_view package) {
  return "zoq-launcher-update\n" + std::string(version) + "\n" + sha256_hex(package) + "\n";
}

bool update_signature_valid(std::string_view public_key, const PendingUpdate& update, std::string_view package) {
  const auto key = ed25519_key(public_key);
  if (!key || update.signature.size() != 64) return false;
  const std::string message = update_signing_text(update.version, package);
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so no digest is named here and the message goes through the
  // one-shot call below.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means verified; a mismatch gives 0 and other errors may be negative, so a plain truth
  // test would be wrong.
  return EVP_DigestVerify(ctx.get(), update.signature.data(), update.signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace zoq::desktop
