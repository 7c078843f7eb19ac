// Plugin metadata read from a trusted repository: one artifact with its
// plugin manifest, the index of every artifact published for a build (or for
// all builds), and the catalog of those that suit a build. Each document is
// checked against its signed length and digest before it is parsed, and the
// payload archive only against its signed entry (it is never fetched here).
//
// Repository layout: plugins/artifacts/<engine_build>/<artifact>/ holds
// artifact.json, plugin.json and payload.zip.
//
// Threading: blocking reads through the repository's transport; documents are
// read one at a time and nothing is cached between calls.
#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/plugin/verified_plugin_package.hpp"
#include "zoq/distribution/release/build_manifest.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"

namespace zoq::distribution {

inline constexpr std::size_t plugin_index_target_limit = 4096;
inline constexpr std::size_t plugin_index_metadata_budget = 67'108'864;

// The artifact.json of `target`, its plugin manifest, the same identity in
// both, and its payload among the signed targets.
std::expected<VerifiedPluginPackage, DistributionError> read_signed_plugin_artifact(
    const repository::TrustedRepository& repository, const Target& target);

// Every artifact under plugins/artifacts/<build_id>/ (or under every build),
// in target path order, within the count limit and the metadata budget, each
// in its own directory of the namespace.
std::expected<std::vector<VerifiedPluginPackage>, DistributionError> load_signed_plugin_index(
    const repository::TrustedRepository& repository, const BuildManifest& build, bool include_other_builds);

// The index of the build alone, without the artifacts incompatible with it.
std::expected<std::vector<VerifiedPluginPackage>, DistributionError> load_signed_plugin_catalog(
    const repository::TrustedRepository& repository, const BuildManifest& build);

// A locked artifact's signed metadata read again: pinned to this repository's
// root, then exactly the lock's selection (the owning plugin's version in all
// five parts).
std::expected<VerifiedPluginPackage, DistributionError> read_locked_plugin_artifact(
    const repository::TrustedRepository& repository, const LockedArtifact& locked, const PluginVersion& version);

}  // namespace zoq::distribution
