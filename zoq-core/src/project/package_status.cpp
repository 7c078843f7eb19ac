/*
 * Determines how far a project is from launching with its plugins and reports it as one state with
 * an optional detail. The checks run in order of dependency: requirements or legacy files, engine,
 * version, lock, resolution, and finally the prepared environment, and the first obstacle settles
 * the state. Expected obstacles become states, while unreadable or malformed project files are
 * returned as errors. What was learned before the obstacle stays in the status, so a caller can
 * still show it.
 */
#include "zoq/core/project/package_status.hpp"

#include <array>

#include <fmt/format.h>

#include "zoq/base/file_status.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/project/engine_version.hpp"
#include "zoq/core/project/launch_plugin_environment.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/core/project/plugin_requirements_declared.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"

namespace zoq::core::project {

namespace dist = distribution;

namespace {

// Indexed by the numeric value of PackageState, so the order here must follow the enumerators; a
// new state needs its text at the matching position.
constexpr std::array<std::string_view, 7> kStateTexts{"ready",        "migration_required", "engine_unavailable",
                                                      "incompatible_engine", "lock_required", "stale_lock",
                                                      "restore_required"};

// Takes the status by value and changes just these two fields, so requirements or artifacts
// gathered earlier survive an early return.
ProjectPackageStatus settle(ProjectPackageStatus status, PackageState state, std::optional<std::string> detail) {
  status.state = state;
  status.detail = std::move(detail);
  return status;
}

}  // namespace

std::string_view package_state_text(PackageState state) { return kStateTexts[static_cast<std::size_t>(state)]; }

// Absent optionals are written as null rather than left out, so the set of members is constant.
// Converting the index path to text is the one step that can fail.
std::expected<std::string, JsonError> project_package_status_to_json(const ProjectPackageStatus& status) {
  std::string out = "{\"installation_id\":";
  out += status.installation_id ? std::to_string(*status.installation_id) : "null";
  out += ",\"state\":" + dist::write_compact_json(std::string(package_state_text(status.state)));
  out += ",\"detail\":" + (status.detail ? dist::write_compact_json(*status.detail) : std::string("null"));
  out += ",\"requirements\":" + dist::write_compact_json(status.requirements);
  out += ",\"resolved\":" + dist::write_compact_json(status.resolved);
  out += ",\"artifacts\":" + dist::write_compact_json(status.artifacts);
  out += ",\"index\":";
  if (status.index) {
    const std::string index = ZOQ_TRY(path_json_text(*status.index));
    out += dist::write_compact_json(index);
  } else {
    out += "null";
  }
  return out + "}";
}

// Leaves the status untouched when the versions are compatible, so callers can test the state
// afterwards to see whether a problem was found.
void check_project_engine_compatibility(ProjectPackageStatus& status, const ProjectManifest& manifest,
                                        std::string_view build_version) {
  if (engine_version_compatibility(manifest.engine_version, build_version) == VersionCompatibility::Compatible) return;
  status.state = PackageState::incompatible_engine;
  status.detail =
      fmt::format("Project requires ZOQ {} and this build provides ZOQ {}.", manifest.engine_version, build_version);
}

bool project_has_legacy_plugin_files(const ProjectManifest& manifest) {
  const std::filesystem::path directory = manifest.manifest_path.parent_path();
  // Without a parent directory the relative names would be looked up in the process's working
  // directory.
  if (directory.empty()) return false;
  for (const std::string* relative : {&manifest.plugin_selection, &manifest.runtime_plugins}) {
    // One of the two files is enough to count as legacy. Links are followed, so a link to an
    // existing file counts as well.
    if (file_type(directory / *relative, LinkRule::Follow)) return true;
  }
  return false;
}

std::expected<ProjectPackageStatus, ProjectError> project_package_status(
    const std::filesystem::path& data_dir, const ProjectManifest& manifest,
    const std::optional<std::filesystem::path>& build_binary_dir, const std::optional<std::string>& source_version,
    std::optional<std::int64_t> installation_id) {
  ProjectPackageStatus status;
  status.installation_id = installation_id;

  std::optional<std::string> requirements_bytes;
  std::optional<std::string> lock_bytes;
  if (manifest.plugin_requirements) {
    const auto [requirements_path, lock_path] = ZOQ_TRY(project_requirements_paths(manifest));
    // A manifest that names a requirements file must have it, so failing to read it is an error.
    // The lock file below may be missing, which leads to the lock_required state.
    requirements_bytes = ZOQ_TRY(read_metadata_file_1mib(requirements_path));
    const auto requirements = ZOQ_TRY(dist::parse_project_plugin_requirements(*requirements_bytes));
    status.requirements = requirements.plugins;
    lock_bytes = ZOQ_TRY(read_optional_metadata_file(lock_path));
  } else if (project_has_legacy_plugin_files(manifest)) {
    return settle(std::move(status), PackageState::migration_required,
                  "Migrate the project's legacy selection to portable plugin requirements.");
  }

  // Comes after the requirements are read, so they are listed even when no engine build is
  // available.
  if (!build_binary_dir) return settle(std::move(status), PackageState::engine_unavailable, std::nullopt);

  const bool declares = ZOQ_TRY(project_declares_plugin_requirements(manifest));
  // With no declared plugins and a known source version, the version check settles the matter and
  // no build manifest has to be read.
  if (source_version && !declares) {
    check_project_engine_compatibility(status, manifest, *source_version);
    return status;
  }

  auto build = read_engine_build_manifest(*build_binary_dir);
  // An unreadable build manifest is reported as a state with the reason as its detail; the
  // function itself still succeeds.
  if (!build) return settle(std::move(status), PackageState::engine_unavailable, build.error().display());
  check_project_engine_compatibility(status, manifest, build->version);
  // Goes on only if the version check left the state at ready and there are plugins to check.
  if (status.state != PackageState::ready || !declares) return status;

  if (!lock_bytes || !requirements_bytes) return settle(std::move(status), PackageState::lock_required, std::nullopt);

  // A lock that cannot be parsed is returned as an error, unlike an outdated one, which becomes
  // stale_lock.
  const dist::PluginLock lock = ZOQ_TRY(dist::parse_plugin_lock(*lock_bytes));
  if (auto fresh = dist::check_plugin_lock_fresh(lock, *requirements_bytes); !fresh)
    return settle(std::move(status), PackageState::stale_lock, fresh.error().display());
  auto resolution = select_lock_resolution(lock, *build);
  if (!resolution)
    return settle(std::move(status), PackageState::incompatible_engine, resolution.error().display());

  // Filled before the environment is looked up, so a restore_required status already lists what
  // has to be restored.
  status.resolved = (*resolution)->plugins;
  status.artifacts = (*resolution)->artifacts;
  auto index = resolve_launch_plugin_environment(data_dir, manifest, *build_binary_dir);
  if (!index) return settle(std::move(status), PackageState::restore_required, index.error().display());
  // Reaching this point leaves the state at ready, with the index that the launch lookup found.
  status.index = std::move(*index);
  return status;
}

std::expected<ProjectPackageStatus, ProjectError> project_dependency_status_task(
    const std::filesystem::path& data_dir, const ProjectManifest& manifest,
    const std::optional<engine::RegisteredEngine>& installation) {
  std::optional<std::filesystem::path> binary_dir;
  std::optional<std::string> source_version;
  std::optional<std::int64_t> id;
  // An installation may be registered without a usable build. Its id is still reported, while the
  // missing binary directory leads to engine_unavailable.
  if (installation) {
    id = installation->id;
    if (installation->build) {
      binary_dir = installation->build->binary_dir;
      source_version = installation->build->source_version;
    }
  }
  auto status = ZOQ_TRY(project_package_status(data_dir, manifest, binary_dir, source_version, id));
  // Fills the gap when no build was available to explain the state. A detail from a failed build
  // manifest read is more specific and is kept.
  if (status.state == PackageState::engine_unavailable && !status.detail && installation)
    status.detail = installation->diagnostic;
  return status;
}

}  // namespace zoq::core::project
