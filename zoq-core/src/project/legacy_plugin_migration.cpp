/*
 * Moves a project from its old plugin lists to a requirements reference in its manifest. The names
 * in the old files must each be covered by a package of the newly built environment, apart from
 * two fixed exceptions, before anything is written. Writes then go in order: backup, index,
 * manifest. The manifest is compared with its first-read bytes before the backup and again before
 * publishing, so an edit seen at either point stops the migration.
 */
#include "zoq/core/project/legacy_plugin_migration.hpp"

#include <algorithm>
#include <set>

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/file_metadata.hpp"
#include "zoq/base/try.hpp"
#include "zoq/base/utf8.hpp"
#include "zoq/core/project/environment_index_file.hpp"
#include "zoq/core/project/explicit_environment.hpp"
#include "zoq/core/project/legacy_plugin_files.hpp"
#include "zoq/core/project/manifest_rewrite.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/plugin/plugin_manifest_rules.hpp"
#include "zoq/distribution/plugin/version_range.hpp"

namespace zoq::core::project {

namespace dist = distribution;

namespace {

constexpr const char* kManifestChanged = "project manifest changed during plugin migration";

std::unexpected<ProjectError> environment_fault(std::string_view message) {
  return std::unexpected(ProjectError(DistributionError::invalid(message)));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Adds the names of one legacy file; a file that is not there has none.
std::expected<void, ProjectError> collect_legacy_names(
    const std::filesystem::path& path,
    std::expected<std::set<std::string>, ProjectError> (*parse)(std::string_view), std::set<std::string>& names) {
  // The lookup does not follow links, so a dangling link counts as present and goes on to the read
  // instead of passing as a missing file.
  const auto present = ZOQ_TRY(metadata_no_follow(path));
  if (!present) return {};
  const std::string bytes = ZOQ_TRY(read_metadata_file_1mib(path));
  if (!is_valid_utf8(bytes)) return environment_fault("legacy selection is not UTF-8");
  const std::set<std::string> found = ZOQ_TRY(parse(bytes));
  names.insert(found.begin(), found.end());
  return {};
}

// A name can match in three ways: through a table row, through the bundle named in the artifact's
// own migration data, or through a module's build target in a local manifest with the same plugin
// id.
bool matches_legacy_name(const dist::ExplicitPluginArtifact& artifact, std::string_view name,
                         const std::string& normalized, std::span<const dist::PluginManifest> local_manifests,
                         std::span<const FirstPartyLegacyPlugin> table) {
  const std::string& plugin = artifact.manifest.id;
  // Rows are compared with the normalized name, so legacy_name has to be stored in that form:
  // lower case, without the zoq prefix or plugin suffix.
  for (const FirstPartyLegacyPlugin& row : table)
    if (row.legacy_name == normalized && row.plugin == plugin) return true;
  // The bundle is compared with the full name, folded but not stripped: a bundle "Physics" does
  // not match "ZoqPhysicsPlugin" here.
  if (artifact.manifest.migration && ascii_lower(artifact.manifest.migration->bundle) == ascii_lower(name))
    return true;
  for (const dist::PluginManifest& local : local_manifests) {
    if (local.id != plugin) continue;
    for (const dist::PluginModule& module : local.modules)
      if (normalize_legacy_plugin_name(module.build_target) == normalized) return true;
  }
  return false;
}

bool requires_plugin_version(const dist::ProjectPluginRequirements& requirements,
                             const dist::ExplicitPluginArtifact& artifact) {
  for (const dist::PluginDependency& dependency : requirements.plugins) {
    // An optional or scoped dependency is not enough, since neither shows that the project as a
    // whole keeps the plugin. The range must also contain the version of the artifact actually
    // found.
    if (dependency.plugin == artifact.manifest.id && dependency.mode == dist::DependencyMode::required &&
        !dependency.scope && dist::version_range_contains(dependency.version, artifact.artifact.version))
      return true;
  }
  return false;
}

// Created once with the initial bytes and never replaced: a repeated
// migration of the unchanged project accepts it.
std::expected<void, ProjectError> keep_backup(const std::filesystem::path& backup, std::string_view initial) {
  // An existing backup is only compared, so one made from other manifest bytes stops the migration
  // instead of being overwritten.
  const auto present = ZOQ_TRY(metadata_no_follow(backup));
  if (!present) {
    ZOQ_TRY(atomic_create_file(backup, initial));
    return {};
  }
  const std::string existing = ZOQ_TRY(read_metadata_file_1mib(backup));
  if (existing != initial) return environment_fault("an earlier migration backup differs from the current project");
  return {};
}

}  // namespace

// The table is empty, so matches can come only from bundles and local manifests when this is the
// table passed in.
std::span<const FirstPartyLegacyPlugin> first_party_legacy_plugins() { return {}; }

std::string normalize_legacy_plugin_name(std::string_view name) {
  std::string out = ascii_lower(name);
  // Folding comes first so that the prefix and suffix match in any case: "ZoqPhysicsPlugin"
  // becomes "zoqphysicsplugin", then "physicsplugin", then "physics". A name made of nothing else,
  // such as "ZoqPlugin", ends up empty.
  if (out.starts_with("zoq")) out.erase(0, 3);
  if (out.size() >= 6 && out.ends_with("plugin")) out.erase(out.size() - 6);
  return out;
}

bool map_legacy_plugin_to_package(const dist::ExplicitPluginArtifacts& discovered,
                                  std::span<const std::string> environment_artifacts, std::string_view name,
                                  std::span<const dist::PluginManifest> local_manifests,
                                  const dist::ProjectPluginRequirements& requirements,
                                  std::span<const FirstPartyLegacyPlugin> table) {
  const std::string normalized = normalize_legacy_plugin_name(name);
  for (const auto& [id, artifact] : discovered) {
    // Discovery may find more than the lock selected; an artifact outside the built environment
    // cannot stand in for an old name.
    if (std::find(environment_artifacts.begin(), environment_artifacts.end(), id) == environment_artifacts.end())
      continue;
    // Both tests must hold for the same artifact: a matching name without a fitting requirement
    // does not count.
    if (matches_legacy_name(artifact, name, normalized, local_manifests, table) &&
        requires_plugin_version(requirements, artifact))
      return true;
  }
  return false;
}

std::expected<PreparedEnvironment, ProjectError> migrate_legacy_plugin_selection(
    const ProjectManifest& manifest, const std::filesystem::path& build_dir, const std::filesystem::path& data_dir,
    const std::filesystem::path& environment, std::string_view requirements) {
  if (manifest.plugin_requirements) return environment_fault("project already has portable plugin requirements");
  const std::filesystem::path directory = manifest.manifest_path.parent_path();
  if (directory.empty()) return environment_fault("project has no manifest directory");
  const std::string initial = ZOQ_TRY(read_metadata_file_1mib(manifest.manifest_path));
  if (!is_valid_utf8(initial)) return environment_fault("project manifest is not UTF-8");
  // The new manifest exists only in memory for now; the environment is built from it while the
  // file on disk stays unchanged.
  const RewrittenManifest rewritten =
      ZOQ_TRY(set_plugin_requirements_reference(initial, manifest.manifest_path, requirements));

  std::set<std::string> legacy_names;
  // Both files feed one set, so a name listed in each is checked once. The sets hold IDs from one
  // file and paths from the other, treated alike from here on.
  ZOQ_TRY(collect_legacy_names(directory / manifest.plugin_selection, parse_legacy_plugin_selection, legacy_names));
  ZOQ_TRY(collect_legacy_names(directory / manifest.runtime_plugins, parse_legacy_runtime_plugins, legacy_names));

  ExplicitEnvironment built = ZOQ_TRY(build_explicit_plugin_environment(rewritten.manifest, build_dir, environment));
  const std::string requirements_bytes = ZOQ_TRY(read_metadata_file_1mib(directory / requirements));
  const dist::ProjectPluginRequirements parsed = ZOQ_TRY(dist::parse_project_plugin_requirements(requirements_bytes));
  // The built environment carries only artifact names, so discovery runs again to get the
  // manifests needed for matching.
  const dist::ExplicitPluginArtifacts discovered = ZOQ_TRY(dist::discover_explicit_plugin_artifacts(environment));
  std::vector<dist::PluginManifest> local_manifests;
  for (const dist::RawPath& path : parsed.local_manifests) {
    // The requirements rules already held the path to a package-relative one.
    const std::string bytes = ZOQ_TRY(read_metadata_file_1mib(directory / path.unchecked_text()));
    auto local = ZOQ_TRY(dist::parse_plugin_manifest(bytes));
    local_manifests.push_back(std::move(local));
  }

  for (const std::string& name : legacy_names) {
    const std::string folded = ascii_lower(name);
    // These two names, in any ASCII case, need no replacing package.
    if (folded == "assets" || folded == "scene") continue;
    if (!map_legacy_plugin_to_package(discovered, built.environment.artifacts, name, local_manifests, parsed))
      return environment_fault("prepared requirements do not preserve selected legacy bundle " + name);
  }

  const std::filesystem::path index_path = explicit_environment_index_path(data_dir, manifest);
  const std::filesystem::path backup = directory / kMigrationBackupName;
  // All checks that can refuse the migration for its content are done; this compares the manifest
  // once more before the first write.
  const std::string before_backup = ZOQ_TRY(read_metadata_file_1mib(manifest.manifest_path));
  if (before_backup != initial) return environment_fault(kManifestChanged);
  ZOQ_TRY(keep_backup(backup, initial));
  // The index goes out before the manifest, so a failure in between leaves the project with its
  // old manifest, and a retry finds a backup with the same bytes.
  ZOQ_TRY(write_plugin_environment_index(built.index, index_path));

  std::error_code error;
  const auto status = std::filesystem::status(manifest.manifest_path, error);
  if (error) return std::unexpected(IoError::from_error_code(error));
  // Carries the current permission bits over to the replacement, which would otherwise not inherit
  // them from the old file.
  const auto mode = static_cast<mode_t>(status.permissions() & std::filesystem::perms::mask);
  // The new text is staged first so that only the comparison and the replacement remain, keeping
  // the time between them short.
  StagedFile staged = ZOQ_TRY(StagedFile::create(manifest.manifest_path, rewritten.text, mode));
  // An editor may have saved the manifest while the artifacts were verified.
  const std::string before_publish = ZOQ_TRY(read_metadata_file_1mib(manifest.manifest_path));
  if (before_publish != initial) return environment_fault(kManifestChanged);
  ZOQ_TRY(std::move(staged).publish_replacing());

  // Set after publishing, so a returned environment means that both the index and the manifest are
  // in place.
  built.environment.index = index_path;
  return std::move(built.environment);
}

}  // namespace zoq::core::project
