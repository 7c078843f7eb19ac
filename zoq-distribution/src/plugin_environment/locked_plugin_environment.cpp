/*
 * Matches a plugin lock against discovered local artifacts and plans the environment for one
 * engine build. One resolution of the lock is chosen, and each of its artifacts must then be
 * found, match its lock entry, suit the build and have its files in place. The plan holds pointers
 * into the lock and the discovered artifacts, so both must outlive it and stay unchanged.
 */
#include "zoq/distribution/plugin_environment/locked_plugin_environment.hpp"

#include "zoq/base/try.hpp"
#include "zoq/distribution/install/file_matches_inventory.hpp"
#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/distribution/store/local_path_check.hpp"

namespace zoq::distribution {

namespace {

// Returns a pointer into the resolution's plugin list, or null when no plugin has that id.
const LockedPlugin* owning_plugin(const PluginResolution& resolution, const std::string& plugin) {
  for (const LockedPlugin& candidate : resolution.plugins)
    if (candidate.id == plugin) return &candidate;
  return nullptr;
}

// The discovered document is the one the lock names: same owner, package and
// version, and the exact bytes of the locked artifact document.
bool same_identity(const ExplicitPluginArtifact& found, const LockedArtifact& locked, const LockedPlugin& owner) {
  return found.artifact.plugin == locked.plugin && found.artifact.package == locked.package &&
         found.artifact.version == owner.version && found.artifact_size == locked.manifest.size &&
         found.artifact_sha256 == locked.manifest.sha256;
}

// Each module needs an inventory entry with the same path, and its file on disk must match that
// entry. Resource mounts get the path check alone.
std::expected<void, DistributionError> check_artifact_files(const ExplicitPluginArtifact& found) {
  for (const ModuleFile& module : found.artifact.modules) {
    const FileEntry* entry = nullptr;
    for (const FileEntry& candidate : found.artifact.inventory) {
      if (candidate.path == module.path.unchecked_text()) {
        entry = &candidate;
        break;
      }
    }
    if (!entry) return std::unexpected(DistributionError::invalid("module absent from artifact inventory"));
    const std::filesystem::path file = found.root / module.path.unchecked_text();
    ZOQ_TRY(check_local_path(file, false));
    ZOQ_TRY(file_matches_inventory(file, *entry));
  }
  for (const ResourceMount& mount : found.artifact.resources)
    ZOQ_TRY(check_local_path(found.root / mount.source.unchecked_text(), true));
  return {};
}

}  // namespace

DistributionError err_missing_locked_artifact(const LockedArtifact& artifact) {
  return DistributionError::invalid("missing locked artifact " + artifact.artifact + " for " + artifact.plugin +
                                    "; restore it into an explicit local environment");
}

std::expected<LockedPluginEnvironment, DistributionError> plan_locked_plugin_environment(
    const ExplicitPluginArtifacts& discovered, const PluginLock& lock, const BuildManifest& build) {
  LockedPluginEnvironment plan;
  for (const PluginResolution& resolution : lock.resolutions) {
    // The first suitable resolution wins. Later ones are not tried, even if the chosen one turns
    // out to need an artifact that was not discovered.
    if (check_native_compatibility(resolution.native, build)) {
      plan.resolution = &resolution;
      break;
    }
  }
  if (!plan.resolution)
    return std::unexpected(DistributionError::invalid("lock has no resolution for the selected Engine build"));

  for (const LockedArtifact& locked : plan.resolution->artifacts) {
    const auto it = discovered.find(locked.artifact);
    if (it == discovered.end()) return std::unexpected(err_missing_locked_artifact(locked));
    const ExplicitPluginArtifact& found = it->second;
    const LockedPlugin* owner = owning_plugin(*plan.resolution, locked.plugin);
    if (!owner) return std::unexpected(DistributionError::invalid("artifact has no selected owning plugin"));
    // The lock records the size and hash of the artifact document, so a document with the same id
    // and version but one changed byte is an integrity error.
    if (!same_identity(found, locked, *owner)) return std::unexpected(DistributionError::integrity(locked.artifact));
    // A matching document is not enough: an entry locked with another provenance mode cannot be
    // met from a local directory.
    if (locked.provenance.mode != Provenance::explicit_local)
      return std::unexpected(DistributionError::trust(
          "artifact " + locked.artifact +
          " needs an explicitly trusted local environment or a verified managed installation"));
    ZOQ_TRY(check_artifact_compatibility(found.artifact, found.manifest, build));
    ZOQ_TRY(check_artifact_files(found));
    // The order of the plan follows the order of artifacts in the lock's resolution.
    plan.artifacts.push_back(&found);
  }
  return plan;
}

}  // namespace zoq::distribution
