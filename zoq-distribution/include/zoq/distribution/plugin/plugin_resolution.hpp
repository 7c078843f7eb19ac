// Resolution of a project's plugin requirements against the signed packages
// a repository offers for one Engine build, into a plugin lock.
//
// A depth-first backtracking search over a growing selection: at every level
// the demands the selection leaves open are recomputed, the one with the
// fewest candidates is taken, and its candidates are tried locked first, then
// stable before pre-release, newest first. At most 10,000 tentative choices
// over the whole search and at most 256 selected plugins. Packages pinned to a
// repository by the existing lock are only taken from that repository.
//
// Pure computation: reads no file, holds no lock; candidates and the existing
// lock are borrowed for the call. Any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/plugin/verified_plugin_package.hpp"
#include "zoq/distribution/release/build_manifest.hpp"

namespace zoq::distribution {

inline constexpr std::size_t plugin_resolution_step_limit = 10'000;
inline constexpr std::size_t plugin_selection_limit = 256;

// The lock for `requirements_bytes` on `build`. With `existing_lock` (null
// when the project has none), its resolution for this build is preferred
// unless `update`, its repository pins hold, and its resolutions for other
// builds are kept when it was made from the same requirements bytes. The new
// lock has passed write_plugin_lock_json.
std::expected<PluginLock, DistributionError> resolve_project_plugins(
    std::string_view requirements_bytes, const BuildManifest& build,
    std::span<const VerifiedPluginPackage> candidates, const PluginLock* existing_lock, bool update);

}  // namespace zoq::distribution
