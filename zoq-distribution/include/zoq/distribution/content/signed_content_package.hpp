// A sample or template package read from a trusted repository:
// content/<kind>/<id>/<version>/manifest.json, checked against its signed
// entry and the content rules, matched to the requested identity, with its
// payload.zip beside it among the signed targets (not fetched here).
//
// Threading: blocking reads through the repository's transport.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/content/content_package.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"

namespace zoq::distribution {

struct VerifiedContentPackage {
  ContentPackage content;
  // The signed manifest.json; its digest keys the package in the store.
  Target manifest;
  std::string bytes;
  // Root digest of the repository that signed it: the store's receipt.
  std::string repository;
  friend bool operator==(const VerifiedContentPackage&, const VerifiedContentPackage&) = default;
};

// "content/sample/<id>/<version>" or "content/template/<id>/<version>".
std::string content_package_directory(ContentKind kind, std::string_view id, std::string_view version);

std::expected<VerifiedContentPackage, DistributionError> read_signed_content_package(
    const repository::TrustedRepository& repository, std::string_view id, std::string_view version, ContentKind kind);

inline constexpr std::size_t content_listing_target_limit = 2048;
inline constexpr std::size_t content_listing_metadata_budget = 67'108'864;

// Every package of `kind`, read one after the other in descriptor path order,
// never two at once. The count is checked before anything is read and each
// signed size before its descriptor is read, so a listing never fetches more
// than its limits whatever the repository publishes; the first failing
// package fails all.
std::expected<std::vector<VerifiedContentPackage>, DistributionError> list_signed_content(
    const repository::TrustedRepository& repository, ContentKind kind);

}  // namespace zoq::distribution
