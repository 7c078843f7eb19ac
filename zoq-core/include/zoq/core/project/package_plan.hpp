// What a plugin lock will cost on one build before anything is installed:
// the plugins its resolution for the build selects, the bytes still to
// download and to install for packages the store does not hold, and the
// fingerprint that binds a confirming call to exactly this lock.
//
// Reads the store's inventory records only: no download, no write, no lock.
// Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/core/module_errors.hpp"
#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/plugin/verified_plugin_package.hpp"
#include "zoq/distribution/release/build_manifest.hpp"
#include "zoq/distribution/store/package_store.hpp"

namespace zoq::core::project {

struct PackagePlan {
  std::string fingerprint;  // SHA-256 of write_plugin_lock_json of the whole lock
  std::vector<distribution::LockedPlugin> plugins;
  std::uint64_t download_bytes = 0;
  std::uint64_t installed_bytes = 0;
  friend bool operator==(const PackagePlan&, const PackagePlan&) = default;
};

// Compact {fingerprint, plugins, download_bytes, installed_bytes}.
std::string package_plan_to_json(const PackagePlan& plan);

// Whether the package store holds an installed object for a package digest
// whose record names at least one repository.
using AuthenticatedObjectQuery = std::function<std::expected<bool, distribution::DistributionError>(std::string_view)>;

// The one computation of what a lock's packages cost on a build, for the
// dependency, package and release-profile plans alike. Errors: PluginEnvironment
// with "project lock has no resolution for this Engine installation", the lock
// writer's or the query's failure; Invalid "A selected artifact is absent from
// the signed catalog." (checked before the query, so an installed package no
// longer offered still fails).
std::expected<PackagePlan, ProjectError> resolve_locked_package_roots(
    const distribution::PluginLock& lock, const distribution::BuildManifest& build,
    std::span<const distribution::VerifiedPluginPackage> catalog,
    const AuthenticatedObjectQuery& has_authenticated_object);

// resolve_locked_package_roots asking `store`.
std::expected<PackagePlan, ProjectError> plan_locked_packages(const distribution::PluginLock& lock,
                                                              const distribution::BuildManifest& build,
                                                              std::span<const distribution::VerifiedPluginPackage> catalog,
                                                              const distribution::PackageStore& store);

}  // namespace zoq::core::project
