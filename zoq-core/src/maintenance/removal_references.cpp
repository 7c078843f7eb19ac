/*
 * Refuses a removal step while the database still ties something else to the tree, looking first
 * at the registered installations and then at the projects.
 */
#include "zoq/core/maintenance/removal_references.hpp"

#include <vector>

#include "zoq/base/try.hpp"
#include "zoq/core/maintenance/path_within.hpp"
#include "zoq/storage/project_queries.hpp"

namespace zoq::core::maintenance {

std::expected<void, RemovalError> check_removal_tree_unreferenced(const storage::Pool& pool,
                                                                  const std::filesystem::path& tree,
                                                                  std::int64_t registry_id) {
  const auto installations = ZOQ_TRY(pool.call(
      [](storage::Connection& c) -> std::expected<std::vector<storage::InstallationRecord>, storage::StorageError> {
        storage::Statement select =
            ZOQ_TRY(c.prepare("SELECT id, binary_dir, sdk_root, is_default FROM installations ORDER BY id"));
        return select.fetch_all<storage::InstallationRecord>();
      }));
  for (const auto& installation : installations) {
    // The installation being removed may lie in the tree itself, so its own row does not count as
    // a reference.
    if (installation.id == registry_id) continue;
    // Either directory is enough to block; an installation without an SDK root is judged by its
    // binary directory alone.
    if (is_path_within(installation.binary_dir, tree) ||
        (installation.sdk_root && is_path_within(*installation.sdk_root, tree)))
      return std::unexpected(RemovalError::blocked("another registered engine refers to this tree"));
  }
  const auto projects = ZOQ_TRY(storage::storage_list_projects(pool));
  for (const auto& project : projects) {
    // A project blocks in two ways: it is bound to this installation, wherever its manifest lies,
    // or its manifest lies inside the tree, whichever installation it uses.
    if (project.installation_id == registry_id || is_path_within(project.manifest_path, tree))
      return std::unexpected(RemovalError::blocked("project " + project.id + " still references this installation"));
  }
  return {};
}

}  // namespace zoq::core::maintenance
