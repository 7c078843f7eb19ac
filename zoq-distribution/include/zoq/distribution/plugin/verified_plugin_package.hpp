// VerifiedPluginPackage: one plugin artifact read from a trusted repository
// with its plugin manifest, both already checked against their signed targets
// and their rules; and its lock form, the LockedArtifact that names it in a
// plugin lock and selects it in the package store.
//
// The value owns both documents' bytes exactly as read, so the store can write
// them unchanged. Plain value; any thread.
#pragma once

#include <string>

#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/plugin/plugin_artifact.hpp"
#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/plugin/plugin_manifest.hpp"

namespace zoq::distribution {

struct VerifiedPluginPackage {
  PluginArtifact artifact;
  PluginManifest manifest;
  // The signed artifact.json it was read from.
  Target artifact_target;
  // Lowercase hex SHA-256 of the trust root the repository was opened with.
  std::string repository;
  std::string artifact_bytes;
  std::string manifest_bytes;
  friend bool operator==(const VerifiedPluginPackage&, const VerifiedPluginPackage&) = default;
};

// {plugin, package, artifact of the artifact document; manifest = the signed
// artifact.json target; provenance trusted-tuf from the root digest}.
inline LockedArtifact clone_verified_plugin_package(const VerifiedPluginPackage& package) {
  return {package.artifact.plugin, package.artifact.package, package.artifact.artifact, package.artifact_target,
          {Provenance::trusted_tuf, package.repository}};
}

}  // namespace zoq::distribution
