/*
 * Computes SHA-256 digests as hex text, compares content with them and adds up package sizes under
 * a fixed limit.
 */
#include "zoq/distribution/store/package_digest.hpp"

#include "../tuf/crypto.hpp"

namespace zoq::distribution {

bool is_package_digest(std::string_view text) {
  // Uppercase hex is refused, so a digest has one spelling and can be compared as text.
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string sha256_hex(std::string_view bytes) {
  auto digest = tuf::Digest::create("sha256");
  digest->update(bytes);
  return digest->finish_hex();
}

std::expected<void, DistributionError> verify_metadata_digest(const Target& target, std::string_view bytes) {
  // The size is compared first, so bytes of the wrong length are not hashed.
  if (bytes.size() != target.size || sha256_hex(bytes) != target.sha256) {
    return std::unexpected(DistributionError::integrity(target.path));
  }
  return {};
}

std::expected<void, DistributionError> verify_artifact_digest(std::string_view bytes, std::string_view digest) {
  if (sha256_hex(bytes) != digest) return std::unexpected(DistributionError::integrity(std::string(digest)));
  return {};
}

std::expected<std::uint64_t, DistributionError> sum_package_sizes(std::span<const FileEntry> entries) {
  std::uint64_t total = 0;
  for (const FileEntry& entry : entries) {
    // Comparing with the room left keeps the sum from wrapping. With a limit of 100 and a total of
    // 90, 10 passes and 11 fails.
    if (entry.size > kMaxPackageBytes - total) {
      return std::unexpected(DistributionError::invalid("aggregate package size overflow"));
    }
    total += entry.size;
  }
  return total;
}

}  // namespace zoq::distribution
