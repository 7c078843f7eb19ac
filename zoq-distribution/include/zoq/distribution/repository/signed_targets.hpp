// Signed targets of an opened repository: files listed with their length and
// SHA-256 by the top-level targets metadata (delegated roles are not
// consulted). Lookups read the verified listing; reads fetch within a
// caller's byte limit, checked against the signed size before fetching and
// against the bytes received before every append.
//
// Threading: lookups are in-memory; reads block on the transport. Several
// reads from one repository may run at once.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"

namespace zoq::distribution::repository {

std::expected<Target, DistributionError> lookup_signed_target(const TrustedRepository& repository, std::string_view path);

// Every name with `prefix` and `suffix`, in ascending byte order; more than
// `limit` is refused, and the first name that fails its lookup fails all.
std::expected<std::vector<Target>, DistributionError> select_signed_targets(const TrustedRepository& repository,
                                                                            std::string_view prefix,
                                                                            std::string_view suffix, std::size_t limit);

// The signed target of `expected.path` is exactly `expected` (size, path and
// digest text), else Integrity naming the path.
std::expected<void, DistributionError> require_signed_target(const TrustedRepository& repository, const Target& expected);

// The bytes of `expected`, never more than `limit`.
std::expected<std::string, DistributionError> read_signed_target(const TrustedRepository& repository,
                                                                 const Target& expected, std::size_t limit);

}  // namespace zoq::distribution::repository
