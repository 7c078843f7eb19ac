/*
 * Signs a message with a fixed Ed25519 key and returns the signature as lowercase hex. Ed25519 is
 * deterministic, so the same message gives the same text on every run.
 */
#include "zoq/testing/update_publisher.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace zoq::testing {

namespace {

constexpr std::array<unsigned char, 32> kSeed = {
    0xe1, 0x62, 0x97, 0x0f, 0x01, 0x8e, 0x87, 0x86, 0x89, 0x88, 0x19, 0x91, 0x81, 0x4c, 0x80, 0x79,
    0xd6, 0xe4, 0x51, 0x1b, 0x3e, 0x02, 0x82, 0x89, 0xb8, 0xf5, 0xe6, 0x39, 0xa1, 0xfb, 0x23, 0x4a};

}  // namespace

std::string test_publisher_sign(std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kSeed.data(), kSeed.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<unsigned char, 64> signature{};
  std::size_t length = signature.size();
  // Ed25519 does its own hashing, so no digest is named and the message goes through in one call.
  // length is the buffer size going in and the signature size coming out.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1)
    throw std::runtime_error("test publisher signing failed");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < length; ++i) {
    // The high half comes first, so 0x3f becomes "3f" and 64 bytes become 128 characters.
    hex += kDigits[signature[i] >> 4];
    hex += kDigits[signature[i] & 15];
  }
  return hex;
}

}  // namespace zoq::testing
