// Digests and sizes of store packages: the 64-character lowercase hex package
// digest, the checks of metadata bytes against a signed Target or a digest,
// and the size total of an inventory.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/target.hpp"

namespace zoq::distribution {

// Largest total that a JSON number holds exactly (2^53 - 1).
inline constexpr std::uint64_t kMaxPackageBytes = 9'007'199'254'740'991ULL;

// Exactly 64 characters of 0-9 and a-f.
bool is_package_digest(std::string_view text);

// Lowercase hex SHA-256.
std::string sha256_hex(std::string_view bytes);

// The length first, then the SHA-256; a difference is Integrity with the
// Target's path.
std::expected<void, DistributionError> verify_metadata_digest(const Target& target, std::string_view bytes);
// The SHA-256 of `bytes` must be `digest`; otherwise Integrity with the digest.
std::expected<void, DistributionError> verify_artifact_digest(std::string_view bytes, std::string_view digest);

// The sum of the entries' sizes; past 2^53 - 1 (or overflowing):
// Invalid "aggregate package size overflow".
std::expected<std::uint64_t, DistributionError> sum_package_sizes(std::span<const FileEntry> entries);

}  // namespace zoq::distribution
