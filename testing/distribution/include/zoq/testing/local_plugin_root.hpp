// Plugin artifacts unpacked into local directories, as an explicit plugin
// environment or a package-store object holds them: the payload files, the
// plugin manifest at the artifact's manifest path and zoqPluginArtifact.json,
// with the artifact's targets and inventory made from the bytes written; and
// the requirements and lock that select such artifacts for
// valid_build_manifest(). Throws when a file cannot be written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/plugin/verified_plugin_package.hpp"
#include "zoq/testing/signed_packages.hpp"

namespace zoq::testing {

struct LocalPluginRoot {
  std::filesystem::path directory;
  // artifact_target is {"zoqPluginArtifact.json", size, sha256} of the bytes written.
  distribution::VerifiedPluginPackage package;

  // The lock entry naming this artifact exactly, explicit-local.
  distribution::LockedArtifact locked() const;
  distribution::LockedPlugin plugin() const;
};

// Creates `directory` (and parents) holding the artifact of `manifest`.
LocalPluginRoot write_local_plugin_root(const std::filesystem::path& directory, distribution::PluginManifest manifest,
                                        distribution::PluginArtifact artifact,
                                        const std::vector<PayloadFile>& payload = default_plugin_payload());
// valid_plugin_manifest(id) with valid_plugin_artifact of it.
LocalPluginRoot write_local_plugin_root(const std::filesystem::path& directory, std::string id = "org.zoq.terrain");

// Requirements bytes that require each root's plugin at exactly its version.
std::string requirements_for(const std::vector<LocalPluginRoot>& roots);

// A lock made from `requirements_bytes` with one resolution for
// valid_build_manifest() selecting every root's plugin and artifact.
distribution::PluginLock lock_for(const std::vector<LocalPluginRoot>& roots, std::string_view requirements_bytes);

struct PluginProject {
  std::filesystem::path manifest;
  std::string requirements_bytes;
  std::string lock_bytes;
};

// A project manifest in `project_dir` naming `requirements` (relative) in
// PluginRequirements, with that requirements file and its lock for `lock`
// beside it (the lock's requirements digest set to the file written).
PluginProject write_plugin_project(const std::filesystem::path& project_dir, std::string_view id,
                                   std::string_view requirements, const std::vector<LocalPluginRoot>& roots);
PluginProject write_plugin_project(const std::filesystem::path& project_dir, std::string_view id,
                                   std::string_view requirements, std::string_view requirements_bytes,
                                   distribution::PluginLock lock);

// A plugin environment index file listing `roots` as given.
void write_environment_index(const std::filesystem::path& path, const std::vector<std::string>& roots);

}  // namespace zoq::testing
