/*
 * Keeps the project registry in step with manifests on disk. Import and relocation first take the
 * store's maintenance lock, then do their manifest work on the blocking pool, and write the
 * registry row last, so a failure before that leaves the row as it was. The remaining changes are
 * single queries that neither take the lock nor touch a manifest.
 */
#include "zoq/core/project/project_registration.hpp"

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/project/project_manifest.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"
#include "zoq/storage/project_queries.hpp"
#include "zoq/storage/project_registration_queries.hpp"

namespace zoq::core::project {

namespace {

// The store's folders are made and checked before the lock is taken, as every
// other user of the store does.
std::expected<LockFile, ProjectError> hold_store_shared(const std::filesystem::path& data_dir) {
  const distribution::PackageStore store = ZOQ_TRY(distribution::open_package_store_at_data_dir(data_dir));
  // The lock is returned by value and outlives the local `store`; callers must keep it in a named
  // variable for as long as they need the hold.
  return ZOQ_TRY(distribution::open_store_maintenance_lock(store, false));
}

}  // namespace

std::expected<ProjectDiscovery, ProjectError> discover_projects_task(const std::filesystem::path& directory) {
  // `.get()` blocks the calling thread until the pool's job ends.
  auto found = ZOQ_TRY(run_blocking([directory] { return discover_projects(directory); }).get());
  return found;
}

std::expected<void, ProjectError> import_project(const storage::Pool& pool, const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& path) {
  // Never read again: its lifetime is what keeps the store locked until the function returns.
  const LockFile store_lock = ZOQ_TRY(hold_store_shared(data_dir));
  // Two failures are unwrapped in turn: that of the pool job here, and that of reading the
  // manifest on the next line.
  auto read = ZOQ_TRY(run_blocking([path] { return read_project_manifest(path); }).get());
  const ProjectManifest manifest = ZOQ_TRY(std::move(read));
  const std::string& manifest_path = manifest.manifest_path.native();
  const std::vector<storage::ProjectRecord> projects = ZOQ_TRY(storage::storage_list_projects(pool));
  for (const storage::ProjectRecord& row : projects) {
    // The same id at another path is refused, while the same id at the same path falls through to
    // the upsert, so importing a project again refreshes its name and engine version.
    if (row.id == manifest.id && row.manifest_path != manifest_path)
      return std::unexpected(ProjectError::invalid(kRegisteredElsewhere));
  }
  ZOQ_TRY(storage::storage_upsert_project(pool, manifest.id, manifest_path, manifest.name, manifest.engine_version));
  return {};
}

std::expected<void, ProjectError> relocate_project(const storage::Pool& pool, const std::filesystem::path& data_dir,
                                                   std::string_view id, const std::filesystem::path& path) {
  const LockFile store_lock = ZOQ_TRY(hold_store_shared(data_dir));
  const storage::ProjectRecord row = ZOQ_TRY(storage::storage_get_project(pool, id));
  auto read = ZOQ_TRY(run_blocking([old_path = std::filesystem::path(row.manifest_path), path] {
                        return relocate_project_manifest(old_path, path);
                      }).get());
  const ProjectManifest manifest = ZOQ_TRY(std::move(read));
  // Checked before the row is written, so a manifest of another project cannot take over this id's
  // entry.
  if (manifest.id != id) return std::unexpected(ProjectError::invalid(kRelocatedIdMismatch));
  ZOQ_TRY(storage::storage_relocate_project(pool, manifest.manifest_path.native(), manifest.name,
                                            manifest.engine_version, id, row.manifest_path));
  return {};
}

std::expected<void, ProjectError> set_project_installation(const storage::Pool& pool, std::string_view id,
                                                           std::optional<std::int64_t> installation) {
  // The query takes the value before the id, the reverse of this function's order; an empty
  // optional is passed on as it is.
  ZOQ_TRY(storage::storage_set_project_installation(pool, installation, id));
  return {};
}

std::expected<void, ProjectError> set_project_favorite(const storage::Pool& pool, std::string_view id, bool favorite) {
  ZOQ_TRY(storage::storage_set_project_favorite(pool, favorite, id));
  return {};
}

std::expected<void, ProjectError> forget_project(const storage::Pool& pool, std::string_view id) {
  ZOQ_TRY(storage::storage_delete_project(pool, id));
  return {};
}

}  // namespace zoq::core::project
