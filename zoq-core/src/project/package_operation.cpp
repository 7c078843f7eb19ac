/*
 * Prepares the plugin packages of one registered project for one engine installation and records
 * the result. It takes the project's operation lock, snapshots the manifest, requirements and lock
 * file, and then either resolves a new lock or reuses the current one. The packages are acquired
 * into the store while the maintenance lock is held. Before anything is written for the project,
 * the three files are compared with their snapshots; then the environment index is written,
 * followed by the lock file if its bytes changed.
 */
#include "zoq/core/project/package_operation.hpp"

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/project/engine_version.hpp"
#include "zoq/core/project/environment_index_file.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/plugin/plugin_resolution.hpp"
#include "zoq/distribution/plugin/signed_plugin_index.hpp"
#include "zoq/distribution/store/locked_plugin_acquisition.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"
#include "zoq/storage/project_queries.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::core::project {

namespace dist = distribution;
using dist::DistributionError;

namespace {

DistributionError invalid(std::string_view message) { return DistributionError::invalid(message); }

// A missing file and an empty one count as different; two missing files count as equal.
bool same_optional(const std::optional<std::string>& now, const std::optional<std::string>& before) {
  return now.has_value() == before.has_value() && (!now || *now == *before);
}

// The lock file replaced atomically, keeping the old file's mode; failures
// are the distribution layer's Io.
std::expected<void, DistributionError> replace_lock_file(const std::filesystem::path& lock_path,
                                                         std::string_view bytes, bool existed) {
  if (lock_path.parent_path().empty()) return std::unexpected(invalid("plugin lock has no parent directory"));
  // Stays empty when there was no lock file, since there is no mode to carry over.
  std::optional<mode_t> mode;
  if (existed) {
    std::error_code error;
    const auto status = std::filesystem::status(lock_path, error);
    if (error) return std::unexpected(DistributionError(IoError::from_error_code(error)));
    mode = static_cast<mode_t>(status.permissions() & std::filesystem::perms::mask);
  }
  StagedFile staged = ZOQ_TRY(StagedFile::create(lock_path, bytes, mode));
  ZOQ_TRY(std::move(staged).publish_replacing());
  return {};
}

}  // namespace

// Matching is exact and case-sensitive; other text, including an empty string, gives nullopt for
// the caller to handle.
std::optional<PackageOperation> parse_package_operation(std::string_view text) {
  if (text == "resolve") return PackageOperation::resolve;
  if (text == "restore") return PackageOperation::restore;
  if (text == "update") return PackageOperation::update;
  if (text == "repair") return PackageOperation::repair;
  return std::nullopt;
}

std::expected<PreparedEnvironment, ProjectError> run_project_package_operation(
    const ApplicationState& application, std::string_view project_id, std::int64_t installation_id,
    PackageOperation operation, const dist::repository::TrustedRepository* repository,
    const AcquiredPackagesHook& before_files_check) {
  const std::filesystem::path& data = application.paths.data;
  const storage::ProjectRecord record = ZOQ_TRY(storage::storage_get_project(application.pool, project_id));
  const storage::InstallationRecord installation =
      ZOQ_TRY(storage::storage_get_installation(application.pool, installation_id));

  // This first read supplies the manifest needed to take the operation lock. Its other contents
  // may be outdated by the time the lock is held.
  const ProjectManifest registered = ZOQ_TRY(read_project_manifest(record.manifest_path));
  if (registered.id != project_id) return std::unexpected(invalid("project UUID changed"));
  // Held until the function returns, so it spans the snapshot, the acquisition and the final
  // writes.
  const LockFile operation_lock = ZOQ_TRY(lock_project_package_operation(data, registered));

  // Read again under the lock. These bytes are both what gets decoded and what the later
  // comparison uses, so the decision and the check rest on the same content.
  const std::string manifest_bytes = ZOQ_TRY(read_metadata_file_1mib(registered.manifest_path));
  const ProjectManifest manifest = ZOQ_TRY(decode_project_manifest(manifest_bytes, registered.manifest_path));
  if (manifest.id != registered.id) return std::unexpected(invalid("project UUID changed"));

  const auto [requirements_path, lock_path] = ZOQ_TRY(project_requirements_paths(manifest));
  const std::string requirements_bytes = ZOQ_TRY(read_metadata_file_1mib(requirements_path));
  // A project that has not been resolved yet has no lock file, which gives nullopt here rather
  // than an error.
  const std::optional<std::string> lock_bytes = ZOQ_TRY(read_optional_metadata_file(lock_path));
  std::optional<dist::PluginLock> current_lock;
  if (lock_bytes) current_lock = ZOQ_TRY(dist::parse_plugin_lock(*lock_bytes));

  const dist::BuildManifest build = ZOQ_TRY(read_engine_build_manifest(installation.binary_dir));
  if (engine_version_compatibility(manifest.engine_version, build.version) != VersionCompatibility::Compatible)
    return std::unexpected(invalid("select an Engine build compatible with the project"));

  dist::PluginLock new_lock;
  std::string new_lock_bytes;
  if (operation == PackageOperation::resolve || operation == PackageOperation::update) {
    // Resolving needs the signed catalog, so a repository is mandatory on this branch. Restore and
    // repair pass the pointer on to the acquisition even when it is null.
    if (!repository) return std::unexpected(invalid("resolution requires an authenticated repository"));
    const auto catalog = ZOQ_TRY(dist::load_signed_plugin_catalog(*repository, build));
    // The current lock, if there is one, goes in for both operations; the last argument alone
    // tells update from resolve.
    new_lock = ZOQ_TRY(dist::resolve_project_plugins(requirements_bytes, build, catalog,
                                                     current_lock ? &*current_lock : nullptr,
                                                     operation == PackageOperation::update));
    new_lock_bytes = ZOQ_TRY(dist::write_plugin_lock_json(new_lock));
  } else {
    if (!current_lock) return std::unexpected(invalid("resolve this project before restoring its packages"));
    // Restore and repair do not resolve again, so a lock that no longer fits the requirements
    // stops them here, before the store is opened.
    ZOQ_TRY(dist::check_plugin_lock_fresh(*current_lock, requirements_bytes));
    new_lock = *current_lock;
    // Keeps the file's own bytes instead of serializing the parsed lock, so the comparison at the
    // end finds them equal and the lock file is not rewritten.
    new_lock_bytes = *lock_bytes;
  }

  const dist::PackageStore store = ZOQ_TRY(dist::open_package_store_at_data_dir(data));
  // Stays held past the acquisition until the index and lock file are written, because it lives to
  // the end of the function.
  const LockFile maintenance = ZOQ_TRY(dist::open_store_maintenance_lock(store, false));
  const dist::ArchiveCache cache = ZOQ_TRY(dist::open_archive_cache_under(application.paths.data));
  dist::AcquisitionOptions in_place;
  in_place.in_place = true;
  // Repair differs from restore in this call alone, through the flag that is true for repair.
  const auto roots = ZOQ_TRY(dist::acquire_locked_plugin_packages(store, new_lock, build, repository, cache,
                                                                  operation == PackageOperation::repair, in_place));
  dist::PluginEnvironmentIndex index;
  index.schema_version = 1;
  std::vector<std::string> root_texts = ZOQ_TRY(package_roots_to_text(roots));
  for (std::string& root : root_texts) index.roots.emplace_back(std::move(root));
  // The path depends on the bytes of the new lock, so it can be computed before that lock is on
  // disk.
  const std::filesystem::path index_path = prepared_environment_index_path(data, manifest, new_lock_bytes);

  // Runs after the acquisition and before the comparisons, so a file changed inside the hook is
  // detected like any other change.
  if (before_files_check) before_files_check();
  // A file deleted meanwhile is a change like any other, not an I/O failure.
  const auto manifest_now = ZOQ_TRY(read_optional_metadata_file(manifest.manifest_path));
  // An empty optional does not equal a string, so a deleted manifest counts as changed. Each later
  // file is read only while the earlier ones match.
  bool unchanged = manifest_now == manifest_bytes;
  if (unchanged) {
    const auto requirements_now = ZOQ_TRY(read_optional_metadata_file(requirements_path));
    unchanged = requirements_now == requirements_bytes;
  }
  if (unchanged) {
    const auto lock_now = ZOQ_TRY(read_optional_metadata_file(lock_path));
    unchanged = same_optional(lock_now, lock_bytes);
  }
  if (!unchanged) return std::unexpected(invalid("project dependencies changed during package preparation"));

  // The index goes first: if writing it fails, the project's lock file is still the old one. If
  // replacing the lock file fails afterwards, the index has already been written.
  ZOQ_TRY(write_plugin_environment_index(index, index_path));
  if (!lock_bytes || *lock_bytes != new_lock_bytes)
    ZOQ_TRY(replace_lock_file(lock_path, new_lock_bytes, lock_bytes.has_value()));

  const dist::PluginResolution* resolution = ZOQ_TRY(select_lock_resolution(new_lock, build));
  PreparedEnvironment environment{manifest.id, build.build_id, {}, index_path};
  for (const dist::LockedArtifact& artifact : resolution->artifacts) environment.artifacts.push_back(artifact.artifact);
  return environment;
}

}  // namespace zoq::core::project
