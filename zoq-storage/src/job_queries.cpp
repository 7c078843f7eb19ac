/*
 * Lists and advances removal jobs, and finds the installation job that belongs to a removal or to
 * a registered installation. The lookups join a second table and compare release data as well as
 * ids, so a job is returned only when both records agree. Pool overloads pass a connection to the
 * matching Connection overload.
 */
#include "zoq/storage/job_queries.hpp"

namespace zoq::storage {

std::expected<std::vector<RemovalJob>, StorageError> storage_list_removal_jobs(Connection& connection) {
  Statement statement = ZOQ_TRY(connection.prepare("SELECT * FROM removal_jobs ORDER BY created_at DESC, id"));
  return statement.fetch_all<RemovalJob>();
}

std::expected<std::vector<RemovalJob>, StorageError> storage_list_removal_jobs(const Pool& pool) {
  return pool.call([](Connection& c) { return storage_list_removal_jobs(c); });
}

// Works as a compare-and-set: the new state is written only if the row still holds expected_state.
// If two callers both try to move a job from the same state to a different one, the first succeeds
// and the second gets row_not_found. State names are not checked here.
std::expected<void, StorageError> storage_transition_removal_job(Connection& connection, std::string_view id,
                                                                 std::string_view expected_state,
                                                                 std::string_view new_state) {
  // SQLite reports no missing row for an UPDATE: the changed-row count on the
  // same connection, read right after the statement, is the guard.
  const std::int64_t changed = ZOQ_TRY(connection.execute(
      "UPDATE removal_jobs SET state=?, updated_at=unixepoch() WHERE id=? AND state=?", new_state, id, expected_state));
  if (changed != 1) return std::unexpected(StorageError::row_not_found());
  return {};
}

std::expected<void, StorageError> storage_transition_removal_job(const Pool& pool, std::string_view id,
                                                                 std::string_view expected_state,
                                                                 std::string_view new_state) {
  return pool.call([&](Connection& c) { return storage_transition_removal_job(c, id, expected_state, new_state); });
}

// A removal job shares its id with the installation job it removes, hence the join on id. The job
// must be completed and have no registry_id, so an installation still linked to a registry entry
// is not offered.
std::expected<InstallationJob, StorageError> storage_find_restorable_installation_job(Connection& connection,
                                                                                     std::string_view installation_uuid) {
  Statement statement = ZOQ_TRY(connection.query(
      "SELECT j.* FROM installation_jobs j JOIN removal_jobs r ON r.id=j.id AND r.release_id=j.release_id "
      "WHERE j.id=? AND j.state='completed' AND j.registry_id IS NULL",
      installation_uuid));
  return statement.fetch_one<InstallationJob>();
}

std::expected<InstallationJob, StorageError> storage_find_restorable_installation_job(const Pool& pool,
                                                                                     std::string_view installation_uuid) {
  return pool.call([&](Connection& c) { return storage_find_restorable_installation_job(c, installation_uuid); });
}

// Three records of one installation must agree: registry id, job id and release id match across
// both tables, and the managed row's release_sha256 equals the hash inside target_json. If the
// JSON has no sha256 key, json_extract gives NULL, the comparison is not true and the result is an
// empty optional.
std::expected<std::optional<InstallationJob>, StorageError> storage_find_managed_installation_job(
    Connection& connection, std::int64_t registry_id) {
  Statement statement = ZOQ_TRY(connection.query(
      "SELECT j.id, j.release_id, j.target_json, j.components_json, j.state, j.registry_id, j.created_at, j.updated_at\n"
      "             FROM installation_jobs j JOIN managed_installations m\n"
      "             ON m.registry_id = j.registry_id AND m.installation_uuid = j.id AND m.release_id = j.release_id\n"
      "             WHERE j.registry_id = ? AND j.state = 'completed' AND m.release_sha256 = json_extract(j.target_json, '$.sha256')",
      registry_id));
  return statement.fetch_optional<InstallationJob>();
}

std::expected<std::optional<InstallationJob>, StorageError> storage_find_managed_installation_job(
    const Pool& pool, std::int64_t registry_id) {
  return pool.call([registry_id](Connection& c) { return storage_find_managed_installation_job(c, registry_id); });
}

}  // namespace zoq::storage
