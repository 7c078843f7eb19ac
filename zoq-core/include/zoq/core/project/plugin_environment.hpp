// The files every plugin-environment operation of a project shares: the
// requirements and lock files beside the manifest, the prepared and explicit
// environment indexes under <data>/plugin-environments, the project's
// operation lock `prepare.lock`, the choice of a lock resolution for a build,
// the text form of paths handed to engine tools, and PreparedEnvironment.
//
// File-system work or pure computation; nothing reaches the network or the
// database. Blocking calls belong on the blocking pool. Safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zoq/base/file_lock.hpp"
#include "zoq/base/json_error.hpp"
#include "zoq/core/project/project_manifest.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/release/build_manifest.hpp"
#include "zoq/distribution/store/store_files.hpp"

namespace zoq::core::project {

using distribution::DistributionError;

inline constexpr std::string_view kPluginEnvironmentsDirectory = "plugin-environments";
inline constexpr std::string_view kPrepareLockName = "prepare.lock";
inline constexpr std::string_view kBuildManifestName = "zoqBuildManifest.json";
// Project metadata files go through the store's one bounded reader.
using distribution::kMetadataFileLimit;
using distribution::read_metadata_file_1mib;

struct PreparedEnvironment {
  std::string project;
  std::string engine_build;
  std::vector<std::string> artifacts;
  std::optional<std::filesystem::path> index;
  friend bool operator==(const PreparedEnvironment&, const PreparedEnvironment&) = default;
};

// Compact {"project","engine_build","artifacts","index"}; an index path that
// is not UTF-8 fails with "path contains invalid UTF-8 characters".
std::expected<std::string, JsonError> prepared_environment_to_json(const PreparedEnvironment& environment);

// (requirements, lock): the manifest's directory joined with the
// `PluginRequirements` value, and with that value + ".lock".
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, DistributionError> project_requirements_paths(
    const ProjectManifest& manifest);

// <data>/plugin-environments/<project id>
std::filesystem::path project_environment_directory(const std::filesystem::path& data_dir,
                                                    const ProjectManifest& manifest);
// <data>/plugin-environments/<project id>/<sha256 of lock bytes>.json
std::filesystem::path prepared_environment_index_path(const std::filesystem::path& data_dir,
                                                      const ProjectManifest& manifest, std::string_view lock_bytes);
// <data>/plugin-environments/<project id>.json
std::filesystem::path explicit_environment_index_path(const std::filesystem::path& data_dir,
                                                      const ProjectManifest& manifest);

// The first resolution whose native record fits the build, else "project
// lock has no resolution for this Engine installation".
std::expected<const distribution::PluginResolution*, DistributionError> select_lock_resolution(
    const distribution::PluginLock& lock, const distribution::BuildManifest& build);
// Managed when any artifact came from a trusted repository; otherwise
// (explicit-local only, or no artifacts) explicit.
bool is_managed_resolution(const distribution::PluginResolution& resolution);
const distribution::LockedPlugin* find_owning_plugin(const distribution::PluginResolution& resolution,
                                                     std::string_view plugin_id);

// The form handed to engine tools and written into indexes. Linux paths have
// no extended-length prefix, so this is the UTF-8 check alone: "plugin
// environment path is not Unicode".
std::expected<std::string, DistributionError> plain_local_drive_path(const std::filesystem::path& path);
// Each root through plain_local_drive_path, in order.
std::expected<std::vector<std::string>, DistributionError> package_roots_to_text(
    const std::vector<std::filesystem::path>& roots);

// Nothing when the path does not exist; otherwise as read_metadata_file_1mib.
std::expected<std::optional<std::string>, DistributionError> read_optional_metadata_file(
    const std::filesystem::path& path);
// zoqBuildManifest.json of a binary directory, read and validated.
std::expected<distribution::BuildManifest, DistributionError> read_engine_build_manifest(
    const std::filesystem::path& binary_dir);

// Takes <data>/plugin-environments/<id>/prepare.lock exclusively without
// waiting; held elsewhere: "project package operation is already running: {}".
// The lock lasts as long as the returned handle.
std::expected<LockFile, DistributionError> lock_project_package_operation(const std::filesystem::path& data_dir,
                                                                         const ProjectManifest& manifest);

}  // namespace zoq::core::project
