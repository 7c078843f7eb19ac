// Offline verification of one installed package by digest: the object is the
// package its digest names, complete and unaltered. A plugin object is
// checked against its own documents (no Engine build, no lock selection); an
// object without zoqPluginArtifact.json is checked as content. Reads every
// listed file; needs no network and changes nothing.
//
// Blocking; run on the blocking pool. Holds the store's maintenance lock
// shared, so it runs beside installs and other verifications but never
// beside the maintenance or a pin change.
#pragma once

#include <expected>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/store/package_store.hpp"

namespace zoq::distribution {

// Errors: Io when the maintenance lock is held exclusively; "invalid package
// digest"; "Package has no current authenticated installation receipt.";
// "Package disappeared during verification."; the object checks' errors.
std::expected<void, DistributionError> store_verify_package(const PackageStore& store, std::string_view digest);

}  // namespace zoq::distribution
