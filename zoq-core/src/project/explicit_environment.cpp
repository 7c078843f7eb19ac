/*
 * Builds a project's plugin environment from its requirements, its lock, an engine build and a
 * given set of local artifacts. The build step only reads and returns an index together with a
 * summary; the refresh step writes that index and records its path. The task entry point either
 * stops after the build step, as a check, or goes on under the project's package lock to refresh
 * or migrate.
 */
#include "zoq/core/project/explicit_environment.hpp"

#include "zoq/base/try.hpp"
#include "zoq/core/project/environment_index_file.hpp"
#include "zoq/core/project/legacy_plugin_migration.hpp"
#include "zoq/distribution/plugin_environment/explicit_plugin_artifacts.hpp"
#include "zoq/distribution/plugin_environment/locked_plugin_environment.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"

namespace zoq::core::project {

namespace dist = distribution;

namespace {

constexpr const char* kManifestChanged = "Manifest UUID changed";

}  // namespace

std::expected<ExplicitEnvironment, DistributionError> build_explicit_plugin_environment(
    const ProjectManifest& manifest, const std::filesystem::path& build_dir, const std::filesystem::path& environment) {
  const auto [requirements_path, lock_path] = ZOQ_TRY(project_requirements_paths(manifest));
  const std::string requirements_bytes = ZOQ_TRY(read_metadata_file_1mib(requirements_path));
  const std::string lock_bytes = ZOQ_TRY(read_metadata_file_1mib(lock_path));
  const dist::PluginLock lock = ZOQ_TRY(dist::parse_plugin_lock(lock_bytes));
  // The lock must match the exact requirements bytes read above; a stale one ends here, before the
  // engine build or the artifacts are looked at.
  ZOQ_TRY(dist::check_plugin_lock_fresh(lock, requirements_bytes));
  const dist::BuildManifest build = ZOQ_TRY(read_engine_build_manifest(build_dir));
  const dist::ExplicitPluginArtifacts discovered = ZOQ_TRY(dist::discover_explicit_plugin_artifacts(environment));
  const dist::LockedPluginEnvironment selected =
      ZOQ_TRY(dist::plan_locked_plugin_environment(discovered, lock, build));

  ExplicitEnvironment out;
  out.index.schema_version = 1;
  out.environment.project = manifest.id;
  out.environment.engine_build = build.build_id;
  // Roots and artifact names are appended in the same pass, so entry i of the index and entry i of
  // the summary describe the same artifact. A root that cannot be expressed as a plain path fails
  // the whole build.
  for (const dist::ExplicitPluginArtifact* artifact : selected.artifacts) {
    auto root = ZOQ_TRY(plain_local_drive_path(artifact->root));
    out.index.roots.emplace_back(std::move(root));
    out.environment.artifacts.push_back(artifact->artifact.artifact);
  }
  return out;
}

std::expected<PreparedEnvironment, DistributionError> refresh_explicit_environment(
    const ProjectManifest& manifest, const std::filesystem::path& build_dir, const std::filesystem::path& data_dir,
    const std::filesystem::path& environment) {
  // Everything is verified before the write, so a failed build leaves an existing index as it was.
  ExplicitEnvironment built = ZOQ_TRY(build_explicit_plugin_environment(manifest, build_dir, environment));
  const std::filesystem::path index_path = explicit_environment_index_path(data_dir, manifest);
  ZOQ_TRY(write_plugin_environment_index(built.index, index_path));
  // The build step leaves this path unset; it is filled in only once the index has been written.
  built.environment.index = index_path;
  return std::move(built.environment);
}

std::expected<PreparedEnvironment, ProjectError> prepare_explicit_environment_for_project(
    const ProjectManifest& manifest, const std::filesystem::path& build_dir, const std::filesystem::path& data_dir,
    const std::filesystem::path& environment, const std::optional<std::string>& requirements) {
  // The local keeps the lock held until this function returns, which covers the second manifest
  // read and all writes below.
  const LockFile lock = ZOQ_TRY(lock_project_package_operation(data_dir, manifest));
  // The project may have been replaced by another one before the lock was taken.
  const ProjectManifest current = ZOQ_TRY(read_project_manifest(manifest.manifest_path));
  if (current.id != manifest.id) return std::unexpected(ProjectError::invalid(kManifestChanged));
  // Supplied requirements select the migration, which also rewrites the project manifest; without
  // them only the index is refreshed.
  if (requirements)
    return migrate_legacy_plugin_selection(current, build_dir, data_dir, environment, *requirements);
  return ZOQ_TRY(refresh_explicit_environment(current, build_dir, data_dir, environment));
}

std::expected<PreparedEnvironment, ProjectError> prepare_explicit_environment_task(
    const ExplicitEnvironmentRequest& request) {
  const ProjectManifest manifest = ZOQ_TRY(read_project_manifest(request.manifest_path));
  // Refuses a different project early. The same comparison runs again under the lock, because the
  // manifest can change between the two reads.
  if (manifest.id != request.expected_project_id) return std::unexpected(ProjectError::invalid(kManifestChanged));
  // With neither requirements nor a write request this is a dry check: it takes no lock, writes no
  // index and returns an environment without an index path.
  if (!request.requirements && !request.write) {
    ExplicitEnvironment checked =
        ZOQ_TRY(build_explicit_plugin_environment(manifest, request.build_dir, request.environment));
    return std::move(checked.environment);
  }
  return prepare_explicit_environment_for_project(manifest, request.build_dir, request.data_dir, request.environment,
                                                  request.requirements);
}

}  // namespace zoq::core::project
