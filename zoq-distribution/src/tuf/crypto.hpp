// The OpenSSL side of the TUF client: digests of metadata and targets, and
// signature verification for the three key types the client accepts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/distribution/tuf/metadata.hpp"

namespace zoq::distribution::tuf {

// Lowercase hex of the digest of `bytes` for "sha256" or "sha512"; nullopt
// for any other algorithm.
std::optional<std::string> hex_digest(std::string_view algorithm, std::string_view bytes);

// An incremental digest for "sha256" or "sha512".
class Digest {
 public:
  static std::optional<Digest> create(std::string_view algorithm);
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  ~Digest();
  void update(std::string_view bytes);
  std::string finish_hex();

 private:
  struct State;
  explicit Digest(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// True when `signature_hex` is a valid signature of `message` by `key`.
// Unsupported key types or schemes, malformed keys and malformed signatures
// are all false: such a signature counts toward no threshold.
bool verify_signature(const Key& key, std::string_view signature_hex, std::string_view message);

}  // namespace zoq::distribution::tuf
