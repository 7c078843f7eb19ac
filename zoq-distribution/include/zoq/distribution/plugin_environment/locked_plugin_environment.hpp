// Whether explicit local artifacts satisfy a project's plugin lock for one
// Engine build, and which of them make up the environment: each locked
// artifact present locally as the very document the lock names, declared
// explicit-local, compatible with the build, with every module file matching
// its inventory entry in size and SHA-256 and every resource mount a real
// directory.
//
// Blocking (hashes module files; run on the blocking pool). Nothing is
// written. Any thread.
#pragma once

#include <expected>
#include <vector>

#include "zoq/distribution/plugin_environment/explicit_plugin_artifacts.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/release/build_manifest.hpp"

namespace zoq::distribution {

// Entries point into the lock and the discovered map the plan was made from.
struct LockedPluginEnvironment {
  const PluginResolution* resolution = nullptr;
  std::vector<const ExplicitPluginArtifact*> artifacts;  // in the resolution's artifact order
};

// "missing locked artifact {artifact} for {plugin}; restore it into an
// explicit local environment"
DistributionError err_missing_locked_artifact(const LockedArtifact& artifact);

// Errors: "lock has no resolution for the selected Engine build", the missing
// artifact, "artifact has no selected owning plugin", Integrity (artifact id)
// for an identity, size or digest difference, Trust for an artifact not
// explicit-local, the compatibility checks, "module absent from artifact
// inventory", Integrity (inventory path) for a module file, and the local path
// check of module files and mounts.
std::expected<LockedPluginEnvironment, DistributionError> plan_locked_plugin_environment(
    const ExplicitPluginArtifacts& discovered, const PluginLock& lock, const BuildManifest& build);

}  // namespace zoq::distribution
