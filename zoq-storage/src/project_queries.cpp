/*
 * Reads and updates rows of the projects table. The work is done by functions taking a Connection,
 * which can also run inside a caller's transaction; the Pool overloads submit the same work as a
 * job and return its result.
 */
#include "zoq/storage/project_queries.hpp"

namespace zoq::storage {

std::expected<ProjectRecord, StorageError> storage_get_project(Connection& connection, std::string_view id) {
  Statement statement = ZOQ_TRY(connection.query("SELECT * FROM projects WHERE id = ?", id));
  return statement.fetch_one<ProjectRecord>();
}

std::expected<ProjectRecord, StorageError> storage_get_project(const Pool& pool, std::string_view id) {
  return pool.call([id](Connection& c) { return storage_get_project(c, id); });
}

// The number of changed rows is ignored, so an unknown id counts as success.
std::expected<void, StorageError> storage_mark_project_launched(Connection& connection, std::string_view id) {
  ZOQ_TRY(connection.execute("UPDATE projects SET last_launched=unixepoch() WHERE id=?", id));
  return {};
}

std::expected<void, StorageError> storage_mark_project_launched(const Pool& pool, std::string_view id) {
  return pool.call([id](Connection& c) { return storage_mark_project_launched(c, id); });
}

// Favorites come first, then the latest launched; SQLite sorts NULL lowest, so never launched
// projects end their group. The id settles equal names and keeps the order stable.
std::expected<std::vector<ProjectRecord>, StorageError> storage_list_projects(Connection& connection) {
  Statement statement =
      ZOQ_TRY(connection.prepare("SELECT * FROM projects ORDER BY favorite DESC, last_launched DESC, name, id"));
  return statement.fetch_all<ProjectRecord>();
}

std::expected<std::vector<ProjectRecord>, StorageError> storage_list_projects(const Pool& pool) {
  return pool.call([](Connection& c) { return storage_list_projects(c); });
}

// Moves all the given projects or none. Each update matches only if the row still has the
// installation, manifest path and engine version the caller saw, and the destination is a managed
// installation. If the second of two projects has changed, its update returns no row and the
// function leaves before the commit that would have kept the first.
std::expected<std::vector<ProjectRecord>, StorageError> storage_repoint_projects(
    Connection& connection, std::int64_t source, std::int64_t destination, const std::vector<ProjectRecord>& projects) {
  Transaction transaction = ZOQ_TRY(connection.begin_immediate());
  std::vector<ProjectRecord> updated;
  for (const ProjectRecord& project : projects) {
    Statement statement = ZOQ_TRY(connection.query(
        "UPDATE projects SET installation_id = ?\n"
        "    WHERE id = ? AND installation_id = ? AND manifest_path = ? AND engine_version = ?\n"
        "    AND EXISTS(SELECT 1 FROM managed_installations WHERE registry_id = ?)\n"
        "    RETURNING *",
        destination, project.id, source, project.manifest_path, project.engine_version, destination));
    ProjectRecord moved = ZOQ_TRY(statement.fetch_one<ProjectRecord>());
    updated.push_back(std::move(moved));
  }
  ZOQ_TRY(transaction.commit());
  return updated;
}

std::expected<std::vector<ProjectRecord>, StorageError> storage_repoint_projects(
    const Pool& pool, std::int64_t source, std::int64_t destination, const std::vector<ProjectRecord>& projects) {
  return pool.call([&](Connection& c) { return storage_repoint_projects(c, source, destination, projects); });
}

}  // namespace zoq::storage
