// Whether a project's plugin packages are ready for a launch on one engine
// build and, if not, the single next step: a state decided in a fixed order
// (legacy migration, engine, version, lock, freshness, restore) with what the
// front end shows beside it.
//
// Reads files only: nothing is written, no lock is taken (every file it reads
// is replaced whole by its writers), nothing reaches the network. Blocking;
// run on the blocking pool. Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/base/json_error.hpp"
#include "zoq/core/engine/engine_registry.hpp"
#include "zoq/core/module_errors.hpp"
#include "zoq/core/project/project_manifest.hpp"
#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/plugin/project_requirements.hpp"

namespace zoq::core::project {

// Declaration order is the order in which the decision settles them.
enum class PackageState : std::uint8_t {
  ready,
  migration_required,
  engine_unavailable,
  incompatible_engine,
  lock_required,
  stale_lock,
  restore_required,
};
std::string_view package_state_text(PackageState state);

struct ProjectPackageStatus {
  std::optional<std::int64_t> installation_id;
  PackageState state = PackageState::ready;
  std::optional<std::string> detail;
  std::vector<distribution::PluginDependency> requirements;
  std::vector<distribution::LockedPlugin> resolved;
  std::vector<distribution::LockedArtifact> artifacts;
  std::optional<std::filesystem::path> index;
  friend bool operator==(const ProjectPackageStatus&, const ProjectPackageStatus&) = default;
};

// Compact {installation_id, state, detail, requirements, resolved, artifacts,
// index}; an index path that is not UTF-8 fails with "path contains invalid
// UTF-8 characters".
std::expected<std::string, JsonError> project_package_status_to_json(const ProjectPackageStatus& status);

// Errors (all PluginEnvironment): the requirements or lock path, a missing,
// unreadable or invalid requirements file, an unreadable or invalid lock.
// Every other condition is a state.
std::expected<ProjectPackageStatus, ProjectError> project_package_status(
    const std::filesystem::path& data_dir, const ProjectManifest& manifest,
    const std::optional<std::filesystem::path>& build_binary_dir, const std::optional<std::string>& source_version,
    std::optional<std::int64_t> installation_id);

// The body of the status command: the installation's build (or none), and its
// inspection diagnostic as the detail of an engine_unavailable without one.
std::expected<ProjectPackageStatus, ProjectError> project_dependency_status_task(
    const std::filesystem::path& data_dir, const ProjectManifest& manifest,
    const std::optional<engine::RegisteredEngine>& installation);

// Leaves `status` alone when the build serves the project (same major, minor
// and patch not older); otherwise incompatible_engine with "Project requires
// ZOQ {project} and this build provides ZOQ {build}.".
void check_project_engine_compatibility(ProjectPackageStatus& status, const ProjectManifest& manifest,
                                        std::string_view build_version);

// Whether the legacy selection or runtime plugin file named by the manifest
// exists beside it; a file that cannot be examined counts as absent.
bool project_has_legacy_plugin_files(const ProjectManifest& manifest);

}  // namespace zoq::core::project
