// The release documents of an opened repository as trusted records: the
// catalog of a channel (catalog/<channel>.json, at most 8 MiB) with every
// release manifest it names signed exactly, and one release manifest (at most
// 64 MiB) that matches its catalog entry, comes from a clean build and names
// only archives signed exactly.
//
// Threading: as read_signed_target.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/release/release_catalog.hpp"
#include "zoq/distribution/release/release_manifest.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"

namespace zoq::distribution::repository {

inline constexpr std::size_t catalog_size_limit = 8 * 1024 * 1024;
inline constexpr std::size_t release_manifest_size_limit = 64 * 1024 * 1024;

struct VerifiedRelease {
  ValidatedReleaseManifest manifest;
  Target target;      // as the catalog entry lists it
  std::string bytes;  // exactly as signed
};

std::expected<Catalog, DistributionError> read_channel_catalog(const TrustedRepository& repository, Channel channel);

std::expected<VerifiedRelease, DistributionError> read_verified_release(const TrustedRepository& repository,
                                                                        Channel channel, std::string_view release_id);

}  // namespace zoq::distribution::repository
