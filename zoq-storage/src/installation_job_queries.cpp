/*
 * Records installation jobs, which start as pending and become completed or interrupted. All
 * functions work on the caller's connection and open no transaction, so a caller can group them
 * with its own writes.
 */
#include "zoq/storage/installation_job_queries.hpp"

namespace zoq::storage {

std::expected<void, StorageError> storage_insert_installation_job(Connection& connection, std::string_view id,
                                                                  std::string_view release_id,
                                                                  std::string_view target_json,
                                                                  std::string_view components_json) {
  ZOQ_TRY(connection.execute(
      "INSERT INTO installation_jobs(id, release_id, target_json, components_json, state) VALUES (?, ?, ?, ?, 'pending')",
      id, release_id, target_json, components_json));
  return {};
}

// Besides refreshing updated_at, this checks that the job is still pending for the same release: a
// wrong id, another release or a finished job changes no row and gives row_not_found.
std::expected<void, StorageError> storage_touch_pending_installation_job(Connection& connection, std::string_view id,
                                                                         std::string_view release_id) {
  const std::int64_t changed = ZOQ_TRY(connection.execute(
      "UPDATE installation_jobs SET updated_at = unixepoch() WHERE id = ? AND release_id = ? AND state = 'pending'", id,
      release_id));
  if (changed != 1) return std::unexpected(StorageError::row_not_found());
  return {};
}

// State and registry_id are written in one statement, so no reader sees the job completed by this
// call without its registry id.
std::expected<void, StorageError> storage_complete_installation_job(Connection& connection, std::string_view id,
                                                                    std::int64_t registry_id) {
  ZOQ_TRY(connection.execute(
      "UPDATE installation_jobs SET state = 'completed', registry_id = ?, updated_at = unixepoch() WHERE id = ?",
      registry_id, id));
  return {};
}

std::expected<std::vector<InstallationJob>, StorageError> storage_list_installation_jobs(Connection& connection) {
  Statement statement = ZOQ_TRY(connection.prepare(
      "SELECT id, release_id, target_json, components_json, state, registry_id, created_at, updated_at "
      "FROM installation_jobs ORDER BY created_at DESC, id"));
  return statement.fetch_all<InstallationJob>();
}

// The pending condition keeps a completed job from being turned into interrupted. The changed-row
// count is not examined, so such a call succeeds without effect.
std::expected<void, StorageError> storage_interrupt_installation_job(Connection& connection, std::string_view id) {
  ZOQ_TRY(connection.execute(
      "UPDATE installation_jobs SET state = 'interrupted', updated_at = unixepoch() WHERE id = ? AND state = 'pending'",
      id));
  return {};
}

}  // namespace zoq::storage
