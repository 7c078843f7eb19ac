/*
 * Changes one plugin requirement of a project and resolves its plugin lock anew. Each call
 * computes the new requirements, the new lock and a package plan, along with a digest of the files
 * it started from and the new lock. Without an approval the call ends there and returns the plan.
 * When the caller passes that digest back and it still matches, the packages are acquired, the
 * environment index is written and the project files are published. The manifest is replaced last,
 * so it does not point at requirements that are not yet in place.
 */
#include "zoq/core/project/dependency_change.hpp"

#include <bit>

#include "zoq/base/canonical_path.hpp"
#include "zoq/base/directories.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/project/engine_version.hpp"
#include "zoq/core/project/environment_index_file.hpp"
#include "zoq/core/project/manifest_rewrite.hpp"
#include "zoq/core/project/package_status.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/plugin/plugin_resolution.hpp"
#include "zoq/distribution/plugin/signed_plugin_index.hpp"
#include "zoq/distribution/plugin/version_range.hpp"
#include "zoq/distribution/store/locked_plugin_acquisition.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"

namespace zoq::core::project {

namespace dist = distribution;

namespace {

constexpr std::string_view kProjectFilesChanged = "Project files changed during package preparation.";

// Appends one item in a form that cannot run into its neighbours: a presence byte, the length as
// eight bytes with the lowest first, then the bytes themselves. "ab" becomes 01, 02, seven zero
// bytes, 61, 62. An absent item is a single 00, whereas an empty one is 01 and eight zero bytes,
// so a missing file and an empty file give different digests.
void feed(std::string& buffer, const std::optional<std::string_view>& item) {
  if (!item) {
    buffer.push_back('\0');
    return;
  }
  buffer.push_back('\x01');
  std::uint64_t length = item->size();
  // Shifting by 8 * i picks byte i whatever the machine's byte order; a length of 300 gives 2C, 01
  // and six zero bytes.
  for (int i = 0; i < 8; ++i) buffer.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  buffer.append(*item);
}

// Two absent values are equal, while absent against present is a difference even if the present
// text is empty.
bool same_optional(const std::optional<std::string>& now, const std::optional<std::string>& before) {
  return now.has_value() == before.has_value() && (!now || *now == *before);
}

std::expected<mode_t, ProjectError> file_mode(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return std::unexpected(IoError::from_error_code(error));
  // The mask drops anything outside the permission bits before the value is narrowed to mode_t.
  return static_cast<mode_t>(status.permissions() & std::filesystem::perms::mask);
}

// Removes every leading mark, not just the first. At the end of the text compare sees an empty
// range, so a text made of marks alone ends the loop and yields an empty string.
std::string strip_byte_order_marks(std::string text) {
  std::size_t start = 0;
  while (text.compare(start, 3, "\xEF\xBB\xBF") == 0) start += 3;
  return text.substr(start);
}

}  // namespace

std::expected<std::string, JsonError> dependency_plan_to_json(const DependencyPlan& plan) {
  std::string out = "{\"approval\":" + dist::write_compact_json(plan.approval);
  out += ",\"before\":" + dist::write_compact_json(plan.before);
  out += ",\"requirements\":" + dist::write_compact_json(plan.requirements);
  out += ",\"packages\":" + package_plan_to_json(plan.packages);
  out += ",\"index\":";
  // The index stays null for a plan that was only computed, since the path is set after the files
  // have been published. Converting the path to JSON text can fail, and that fails the whole plan.
  if (plan.index) {
    const std::string index = ZOQ_TRY(path_json_text(*plan.index));
    out += dist::write_compact_json(index);
  } else {
    out += "null";
  }
  return out + "}";
}

// Ties an approval to the exact bytes of the manifest, the old requirements, the old lock and the
// newly resolved lock. The order of the feeds is part of the digest, so reordering them would
// change every value.
std::string dependency_approval_digest(std::string_view manifest, const std::optional<std::string>& requirements,
                                       const std::optional<std::string>& lock, std::string_view new_lock) {
  std::string buffer;
  feed(buffer, manifest);
  // The optional is converted by hand so that an absent file stays absent instead of turning into
  // an empty view.
  feed(buffer, requirements ? std::optional<std::string_view>(*requirements) : std::nullopt);
  feed(buffer, lock ? std::optional<std::string_view>(*lock) : std::nullopt);
  feed(buffer, new_lock);
  return dist::sha256_hex(buffer);
}

// Edits the list in place and touches unscoped entries only. Setting a version updates the first
// unscoped entry of the plugin and keeps its other fields; if the plugin has none at all, a
// required, unscoped entry is appended. An error leaves the list as it was.
std::expected<void, ProjectError> apply_requirement_change(std::vector<dist::PluginDependency>& plugins,
                                                           const DependencyChange& change) {
  if (const auto* set = std::get_if<SetRequirement>(&change)) {
    ZOQ_TRY(dist::validate_version_range(set->version));
    bool scoped = false;
    for (dist::PluginDependency& dependency : plugins) {
      if (dependency.plugin != set->plugin) continue;
      if (!dependency.scope) {
        dependency.version = set->version;
        return {};
      }
      // The search goes on after a scoped entry, because an unscoped one for the same plugin may
      // follow.
      scoped = true;
    }
    if (scoped) return std::unexpected(ProjectError::invalid("Edit platform- or host-scoped requirements in the project manifest."));
    plugins.push_back({set->plugin, set->version, dist::DependencyMode::required, std::nullopt});
    return {};
  }
  const auto& remove = std::get<RemoveRequirement>(change);
  for (auto it = plugins.begin(); it != plugins.end(); ++it) {
    if (it->plugin == remove.plugin && !it->scope) {
      // erase invalidates the iterator, so the loop must not continue after it.
      plugins.erase(it);
      return {};
    }
  }
  // Reached when the plugin has only scoped entries and also when it is not listed at all.
  return std::unexpected(ProjectError::invalid("Only unscoped direct project requirements can be removed here."));
}

std::expected<StagedFile, ProjectError> stage_project_file(const std::filesystem::path& target,
                                                           std::string_view content, std::optional<mode_t> mode) {
  if (target.parent_path().empty()) return std::unexpected(ProjectError::invalid("Project file has no parent directory."));
  return ZOQ_TRY(StagedFile::create(target, content, mode));
}

std::expected<DependencyPlan, ProjectError> apply_project_dependency_change(
    const ApplicationPaths& paths, const ProjectRegistration& project, const std::filesystem::path& binary_dir,
    const dist::repository::TrustedRepository& repository, const DependencyChange& change,
    const std::optional<std::string>& approval, const StagedCommitHook& before_commit_check) {
  // The operation lock is keyed by the registered id, before the manifest is
  // read: the id is what every other package operation of the project locks.
  ProjectManifest key;
  key.id = project.id;
  const LockFile operation = ZOQ_TRY(lock_project_package_operation(paths.data, key));

  const std::string manifest_bytes = ZOQ_TRY(read_metadata_file_1mib(project.manifest_path));
  const ProjectManifest manifest = ZOQ_TRY(decode_project_manifest(manifest_bytes, project.manifest_path));
  // The operation lock was taken for the registered id. A manifest with another id would be edited
  // under a lock that does not belong to it.
  if (manifest.id != project.id) return std::unexpected(ProjectError::invalid("Project UUID changed."));

  const dist::BuildManifest build = ZOQ_TRY(read_engine_build_manifest(binary_dir));
  if (engine_version_compatibility(manifest.engine_version, build.version) != VersionCompatibility::Compatible)
    return std::unexpected(ProjectError::invalid("Select an Engine installation compatible with the project."));

  // The bytes as first read are kept, since both the approval digest and the comparison before
  // publishing need them.
  std::optional<std::string> requirements_bytes;
  std::optional<std::string> lock_bytes;
  std::filesystem::path old_requirements_path;
  std::filesystem::path old_lock_path;
  if (manifest.plugin_requirements) {
    std::tie(old_requirements_path, old_lock_path) = ZOQ_TRY(project_requirements_paths(manifest));
    requirements_bytes = ZOQ_TRY(read_metadata_file_1mib(old_requirements_path));
    // The lock may be absent, unlike the requirements file, which the manifest names and which
    // therefore has to be readable.
    lock_bytes = ZOQ_TRY(read_optional_metadata_file(old_lock_path));
  } else if (project_has_legacy_plugin_files(manifest)) {
    return std::unexpected(
        ProjectError::invalid("Migrate the legacy plugin configuration before changing requirements."));
  }

  std::optional<dist::PluginLock> current_lock;
  if (lock_bytes) current_lock = ZOQ_TRY(dist::parse_plugin_lock(*lock_bytes));
  // A project without a requirements file starts from an empty list with schema version 1.
  dist::ProjectPluginRequirements requirements;
  requirements.schema_version = 1;
  if (requirements_bytes) requirements = ZOQ_TRY(dist::parse_project_plugin_requirements(*requirements_bytes));

  ZOQ_TRY(apply_requirement_change(requirements.plugins, change));
  const std::string new_requirements = dist::serialize_project_plugin_requirements_pretty(requirements);

  const auto catalog = ZOQ_TRY(dist::load_signed_plugin_catalog(repository, build));
  // The current lock goes in as a pointer, null when the project has none yet.
  const dist::PluginLock new_lock = ZOQ_TRY(dist::resolve_project_plugins(
      new_requirements, build, catalog, current_lock ? &*current_lock : nullptr, false));
  const std::string new_lock_bytes = ZOQ_TRY(dist::write_plugin_lock_json(new_lock));

  const dist::PackageStore store = ZOQ_TRY(dist::open_package_store_at_data_dir(paths.data));
  DependencyPlan plan;
  plan.packages = ZOQ_TRY(plan_locked_packages(new_lock, build, catalog, store));
  plan.requirements = requirements.plugins;
  plan.approval = dependency_approval_digest(manifest_bytes, requirements_bytes, lock_bytes, new_lock_bytes);
  // `before` stays empty when there is no lock, or when the lock has no resolution for this build.
  if (current_lock) {
    if (auto selected = select_lock_resolution(*current_lock, build)) plan.before = (*selected)->plugins;
  }

  // The first of the two calls ends here. The operation lock is released on return, so the project
  // may change before the approved call, which is why that call computes everything again.
  if (!approval) return plan;
  // The recomputed digest differs if any of the old files has changed or if the signed catalog now
  // resolves to another lock, so an outdated approval is refused before packages are acquired.
  if (*approval != plan.approval)
    return std::unexpected(
        ProjectError::invalid("The project or signed resolution changed. Review the dependency plan again."));

  const LockFile maintenance = ZOQ_TRY(dist::open_store_maintenance_lock(store, false));
  const dist::ArchiveCache cache = ZOQ_TRY(dist::open_archive_cache_under(paths.data));
  dist::AcquisitionOptions in_place;
  in_place.in_place = true;
  const auto roots =
      ZOQ_TRY(dist::acquire_locked_plugin_packages(store, new_lock, build, &repository, cache, false, in_place));

  dist::PluginEnvironmentIndex index;
  index.schema_version = 1;
  std::vector<std::string> root_texts = ZOQ_TRY(package_roots_to_text(roots));
  for (std::string& root : root_texts) index.roots.emplace_back(std::move(root));
  // The path depends on the new lock's bytes, and the index is written before the project files
  // change, so a failure up to here leaves the project's own files untouched.
  const std::filesystem::path index_path = prepared_environment_index_path(paths.data, manifest, new_lock_bytes);
  ZOQ_TRY(write_plugin_environment_index(index, index_path));

  const std::filesystem::path project_dir = project.manifest_path.parent_path();
  if (project_dir.empty()) return std::unexpected(ProjectError::invalid("Project manifest has no parent directory."));
  // A fresh UUID gives the new pair its own names, so the old requirements and lock stay as they
  // are while the new ones are written. The lock's name is the requirements name with ".lock"
  // added.
  const auto requirements_id = ZOQ_TRY(dist::random_uuid_v4());
  const std::string reference = "RuntimeConfigs/PluginRequirements-" + dist::format_uuid(requirements_id) + ".json";
  const std::filesystem::path requirements_path = project_dir / reference;
  const std::filesystem::path lock_path = project_dir / (reference + ".lock");
  const std::filesystem::path requirements_dir = requirements_path.parent_path();
  if (requirements_dir.empty()) return std::unexpected(ProjectError::invalid("Requirements path has no parent directory."));
  ZOQ_TRY(create_directories_with_mode(requirements_dir, 0777));
  // A linked RuntimeConfigs would put the new files outside the project.
  const std::filesystem::path resolved_dir = ZOQ_TRY(canonicalize(requirements_dir));
  // The paths are compared as written, so a link anywhere in the project path is refused, not only
  // one at RuntimeConfigs.
  if (resolved_dir != requirements_dir)
    return std::unexpected(ProjectError::invalid(
        "Resolve the project's RuntimeConfigs directory before editing its requirements."));
  if (auto fault = utf8_fault_description(manifest_bytes))
    return std::unexpected(ProjectError::invalid("Invalid project manifest encoding: " + *fault));
  const RewrittenManifest rewritten =
      ZOQ_TRY(set_plugin_requirements_reference(strip_byte_order_marks(manifest_bytes), project.manifest_path, reference));

  // The replacement takes over the permissions of the present manifest.
  const auto manifest_mode = ZOQ_TRY(file_mode(project.manifest_path));
  // All three files are staged before any is published, so a failure while writing them does not
  // leave the project half changed.
  StagedFile staged_manifest = ZOQ_TRY(stage_project_file(project.manifest_path, rewritten.text, manifest_mode));
  StagedFile staged_requirements = ZOQ_TRY(stage_project_file(requirements_path, new_requirements));
  StagedFile staged_lock = ZOQ_TRY(stage_project_file(lock_path, new_lock_bytes));

  // Runs after staging and before the last comparison, so a change made to the compared files
  // inside the hook is still noticed.
  if (before_commit_check) before_commit_check();
  // A file deleted meanwhile is a change like any other, not an I/O failure.
  const auto manifest_now = ZOQ_TRY(read_optional_metadata_file(project.manifest_path));
  // An absent manifest compares unequal to the bytes, so a deletion counts as a change.
  bool unchanged = manifest_now == manifest_bytes;
  if (unchanged && manifest.plugin_requirements) {
    const auto requirements_now = ZOQ_TRY(read_optional_metadata_file(old_requirements_path));
    unchanged = same_optional(requirements_now, requirements_bytes);
    if (unchanged) {
      const auto lock_now = ZOQ_TRY(read_optional_metadata_file(old_lock_path));
      unchanged = same_optional(lock_now, lock_bytes);
    }
  } else if (unchanged) {
    // The project had no requirements reference when it was read, so there are no old files to
    // compare. It is enough that no legacy plugin files have turned up since.
    unchanged = !project_has_legacy_plugin_files(manifest);
  }
  if (!unchanged) return std::unexpected(ProjectError::invalid(std::string(kProjectFilesChanged)));

  // Requirements and lock go first and must not replace an existing file. If one of these steps
  // fails, the manifest still names the old requirements, and the switch happens only with the
  // last call.
  ZOQ_TRY(std::move(staged_requirements).publish_without_replacing());
  ZOQ_TRY(std::move(staged_lock).publish_without_replacing());
  ZOQ_TRY(std::move(staged_manifest).publish_replacing());
  plan.index = index_path;
  return plan;
}

}  // namespace zoq::core::project
