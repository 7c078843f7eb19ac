/*
 * Holds the shared rules for a project's plugin environment: where its requirements, lock and
 * index files lie, which resolution of a lock fits a build, and how the metadata files are read.
 * Paths under the data directory are derived from the project id, and the index of a prepared
 * environment also from the lock's bytes. Package operations on one project are kept apart by a
 * lock file in that project's environment directory.
 */
#include "zoq/core/project/plugin_environment.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "zoq/base/directories.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/try.hpp"
#include "zoq/base/utf8.hpp"
#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"

namespace zoq::core::project {

namespace dist = distribution;

// The ordered JSON type keeps the keys in the order they are assigned here. A missing index is
// written as null, so the key is present either way; an index path that has no JSON text fails the
// whole call.
std::expected<std::string, JsonError> prepared_environment_to_json(const PreparedEnvironment& environment) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["project"] = environment.project;
  json["engine_build"] = environment.engine_build;
  json["artifacts"] = environment.artifacts;
  if (environment.index) {
    json["index"] = ZOQ_TRY(path_json_text(*environment.index));
  } else {
    json["index"] = nullptr;
  }
  return json.dump();
}

// Returns the requirements path first and the lock path second. The lock name is the full
// requirements name with a suffix added, so plugins.json is paired with plugins.json.lock in the
// manifest's directory.
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, DistributionError> project_requirements_paths(
    const ProjectManifest& manifest) {
  if (!manifest.plugin_requirements)
    return std::unexpected(DistributionError::invalid("project does not declare portable plugin requirements"));
  const std::filesystem::path directory = manifest.manifest_path.parent_path();
  if (directory.empty()) return std::unexpected(DistributionError::invalid("project has no manifest directory"));
  return std::pair{directory / *manifest.plugin_requirements, directory / (*manifest.plugin_requirements + ".lock")};
}

std::filesystem::path project_environment_directory(const std::filesystem::path& data_dir,
                                                    const ProjectManifest& manifest) {
  return data_dir / kPluginEnvironmentsDirectory / manifest.id;
}

std::filesystem::path prepared_environment_index_path(const std::filesystem::path& data_dir,
                                                      const ProjectManifest& manifest, std::string_view lock_bytes) {
  // The digest of the exact bytes: any edit of the lock names another index.
  return project_environment_directory(data_dir, manifest) / (dist::plugin_requirements_sha256(lock_bytes) + ".json");
}

// Lies beside the project's environment directory, not inside it, and does not depend on a lock: a
// project with id X has X.json here, while its prepared indexes are in the folder X.
std::filesystem::path explicit_environment_index_path(const std::filesystem::path& data_dir,
                                                      const ProjectManifest& manifest) {
  return data_dir / kPluginEnvironmentsDirectory / (manifest.id + ".json");
}

// The first resolution whose native part fits the build wins, so the order in the lock matters
// when several fit. The pointer refers into the lock, which must outlive it.
std::expected<const dist::PluginResolution*, DistributionError> select_lock_resolution(
    const dist::PluginLock& lock, const dist::BuildManifest& build) {
  for (const dist::PluginResolution& resolution : lock.resolutions)
    if (dist::check_native_compatibility(resolution.native, build)) return &resolution;
  return std::unexpected(DistributionError::invalid("project lock has no resolution for this Engine installation"));
}

// One artifact with trusted_tuf provenance is enough to make the whole resolution managed; a
// resolution without artifacts is not.
bool is_managed_resolution(const dist::PluginResolution& resolution) {
  for (const dist::LockedArtifact& artifact : resolution.artifacts)
    if (artifact.provenance.mode == dist::Provenance::trusted_tuf) return true;
  return false;
}

// Returns null when no plugin has that id; otherwise the pointer is valid as long as the
// resolution is.
const dist::LockedPlugin* find_owning_plugin(const dist::PluginResolution& resolution, std::string_view plugin_id) {
  for (const dist::LockedPlugin& plugin : resolution.plugins)
    if (plugin.id == plugin_id) return &plugin;
  return nullptr;
}

// Checks that the path is valid UTF-8 and returns it unchanged; nothing else about the path is
// examined.
std::expected<std::string, DistributionError> plain_local_drive_path(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native()))
    return std::unexpected(DistributionError::invalid("plugin environment path is not Unicode"));
  return path.native();
}

// Keeps the order of the roots. One root that is not valid UTF-8 fails the whole list, so a caller
// never gets a shortened one.
std::expected<std::vector<std::string>, DistributionError> package_roots_to_text(
    const std::vector<std::filesystem::path>& roots) {
  std::vector<std::string> out;
  out.reserve(roots.size());
  for (const auto& root : roots) {
    auto text = ZOQ_TRY(plain_local_drive_path(root));
    out.push_back(std::move(text));
  }
  return out;
}

std::expected<std::optional<std::string>, DistributionError> read_optional_metadata_file(
    const std::filesystem::path& path) {
  auto type = file_type(path, LinkRule::Refuse);
  if (!type) {
    // Only a file that is not there counts as absent. Other errors, such as a denied access, are
    // passed on so that they are not mistaken for missing metadata.
    if (type.error().kind() == IoErrorKind::NotFound) return std::optional<std::string>();
    return std::unexpected(DistributionError(type.error()));
  }
  std::optional<std::string> bytes = ZOQ_TRY(read_metadata_file_1mib(path));
  return bytes;
}

std::expected<dist::BuildManifest, DistributionError> read_engine_build_manifest(
    const std::filesystem::path& binary_dir) {
  const std::string bytes = ZOQ_TRY(read_metadata_file_1mib(binary_dir / kBuildManifestName));
  return dist::read_build_manifest(bytes);
}

// The caller has to keep the returned file for as long as the operation runs, since it carries the
// lock. A second operation on the same project is turned away at once and does not wait.
std::expected<LockFile, DistributionError> lock_project_package_operation(const std::filesystem::path& data_dir,
                                                                         const ProjectManifest& manifest) {
  const std::filesystem::path directory = project_environment_directory(data_dir, manifest);
  // The lock file lies in this directory, which may not exist before the project's first
  // operation.
  ZOQ_TRY(create_private_directories(directory));
  LockFile file = ZOQ_TRY(LockFile::open(directory / kPrepareLockName));
  if (auto locked = try_lock_file_exclusive(file); !locked)
    return std::unexpected(DistributionError::invalid(
        fmt::format("project package operation is already running: {}", locked.error().display())));
  return file;
}

}  // namespace zoq::core::project
