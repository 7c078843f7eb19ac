// Pinning a package: the empty file pins/<digest> keeps the package from
// being collected. Pin changes hold the store's maintenance lock exclusively,
// so they never run beside the maintenance, an install or a verification.
//
// Blocking; run on the blocking pool.
#pragma once

#include <expected>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/store/package_store.hpp"

namespace zoq::distribution {

// Pinning needs an installed package (record and object), not an
// authenticated one: otherwise Invalid "only installed packages can be
// pinned". Pinning twice and unpinning what is not pinned succeed; unpinning
// never needs the package installed. A failed change leaves the pin as it was.
std::expected<void, DistributionError> store_set_pin(const PackageStore& store, std::string_view digest, bool pinned);

}  // namespace zoq::distribution
