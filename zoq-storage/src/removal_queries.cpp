/*
 * Keeps the journal of installation removals in the removal_jobs table. A removal goes from
 * pending to quarantined to purging, and a restore takes a row from restoring to restored. Each
 * step names the state it expects in its WHERE clause, so a step taken twice or out of order
 * changes no row and comes back as row_not_found. Steps that touch several tables run in one
 * immediate transaction and commit only at the end.
 */
#include "zoq/storage/removal_queries.hpp"

#include "zoq/storage/settings_queries.hpp"

namespace zoq::storage {

// Journals the removal and unregisters the installation together. The SELECT yields a row only if
// the installation, its managed entry and its completed job agree on path, release and hash, and
// no project uses it. An existing journal row is taken over only from the restored state; in any
// other state the insert returns nothing and the function fails.
std::expected<RemovalJob, StorageError> storage_record_removal(const Pool& pool, std::int64_t registry_id,
                                                               std::string_view installation_uuid,
                                                               std::string_view root_path) {
  return pool.call([&](Connection& c) -> std::expected<RemovalJob, StorageError> {
    // Takes SQLite's write lock at the start, so no other writer can link a project between the
    // check and the delete.
    Transaction transaction = ZOQ_TRY(c.begin_immediate());
    // The texts are the journal's contract, kept as written: a restored row is
    // reused without touching its created_at, which orders the removal list.
    Statement insert = ZOQ_TRY(c.query(
        "INSERT INTO removal_jobs(id, registry_id, root_path, release_id, state)\n"
        "             SELECT m.installation_uuid, m.registry_id, m.root_path, m.release_id, 'pending'\n"
        "             FROM managed_installations m\n"
        "             JOIN installation_jobs j ON j.id = m.installation_uuid AND j.registry_id = m.registry_id\n"
        "             JOIN installations i ON i.id = m.registry_id\n"
        "             WHERE m.registry_id = ? AND m.installation_uuid = ? AND m.root_path = ?\n"
        "             AND i.sdk_root = m.root_path AND j.state = 'completed'\n"
        "             AND j.release_id = m.release_id AND json_extract(j.target_json, '$.sha256') = m.release_sha256\n"
        "             AND NOT EXISTS (SELECT 1 FROM projects WHERE installation_id = m.registry_id)\n"
        "             ON CONFLICT(id) DO UPDATE SET registry_id=excluded.registry_id, root_path=excluded.root_path, "
        "release_id=excluded.release_id, state='pending', purge_paths_json=NULL, updated_at=unixepoch()\n"
        "             WHERE removal_jobs.state='restored'\n"
        "             RETURNING *",
        registry_id, installation_uuid, root_path));
    RemovalJob job = ZOQ_TRY(insert.fetch_one<RemovalJob>());
    // Has to follow the insert, whose SELECT joins the installations row deleted here.
    const std::int64_t deleted = ZOQ_TRY(c.execute("DELETE FROM installations WHERE id = ?", registry_id));
    if (deleted != 1)
      return std::unexpected(StorageError::row_not_found());
    // Elects a new default if the removed installation was the default. With ids 3, 5 and 8 and 3
    // removed, 5 takes over. If another default exists, or the table is now empty, no row matches,
    // which is why the count is not checked.
    ZOQ_TRY(c.execute(
        "UPDATE installations SET is_default = 1\n"
        "            WHERE id = (SELECT MIN(id) FROM installations)\n"
        "            AND NOT EXISTS (SELECT 1 FROM installations WHERE is_default = 1)"));
    ZOQ_TRY(transaction.commit());
    return job;
  });
}

std::expected<void, StorageError> storage_record_quarantined(const Pool& pool, std::string_view id) {
  return pool.call([&](Connection& c) -> std::expected<void, StorageError> {
    const std::int64_t changed = ZOQ_TRY(c.execute(
        "UPDATE removal_jobs SET state = 'quarantined', updated_at = unixepoch() WHERE id = ? AND state = 'pending'", id));
    if (changed != 1) return std::unexpected(StorageError::row_not_found());
    return {};
  });
}

// State and path list change in one statement, so this step cannot leave a purging row without its
// journal.
std::expected<void, StorageError> storage_record_purge_journal(const Pool& pool, std::string_view id,
                                                               std::string_view journal) {
  return pool.call([&](Connection& c) -> std::expected<void, StorageError> {
    const std::int64_t changed = ZOQ_TRY(c.execute(
        "UPDATE removal_jobs SET state='purging', purge_paths_json=?, updated_at=unixepoch() "
        "WHERE id=? AND state='quarantined'",
        journal, id));
    if (changed != 1) return std::unexpected(StorageError::row_not_found());
    return {};
  });
}

// A row in another state, or one without a journal, is treated as absent, so the caller never gets
// a NULL as text.
std::expected<std::string, StorageError> storage_read_purge_journal(const Pool& pool, std::string_view id) {
  return pool.call([&](Connection& c) -> std::expected<std::string, StorageError> {
    Statement select = ZOQ_TRY(c.query(
        "SELECT purge_paths_json FROM removal_jobs WHERE id=? AND state='purging' AND purge_paths_json IS NOT NULL",
        id));
    return select.fetch_scalar<std::string>();
  });
}

// Undoes a removal in three linked steps: close the journal row, register the installation again,
// and point its installation job at the new registry id. The id comes from the insert and may
// differ from the one before the removal. If any step does not match, the function returns before
// the commit.
std::expected<InstallationRecord, StorageError> storage_register_restored_installation(
    const Pool& pool, std::string_view id, std::string_view release_id, std::string_view release_sha256,
    std::string_view root_path, std::string_view binary_dir) {
  return pool.call([&](Connection& c) -> std::expected<InstallationRecord, StorageError> {
    Transaction transaction = ZOQ_TRY(c.begin_immediate());
    const std::int64_t restored =
        ZOQ_TRY(c.execute("UPDATE removal_jobs SET state='restored', updated_at=unixepoch() "
                          "WHERE id=? AND release_id=? AND root_path=? AND state='restoring'",
                          id, release_id, root_path));
    if (restored != 1)
      return std::unexpected(StorageError::row_not_found());
    // Uses the same connection, so both of its inserts belong to this transaction.
    InstallationRecord record = ZOQ_TRY(
        storage_register_managed_installation(c, binary_dir, root_path, id, release_id, release_sha256));
    // Requires an empty link, so a job already tied to a registered installation is not
    // redirected.
    const std::int64_t linked =
        ZOQ_TRY(c.execute("UPDATE installation_jobs SET registry_id=?, updated_at=unixepoch() "
                          "WHERE id=? AND release_id=? AND state='completed' AND registry_id IS NULL "
                          "AND json_extract(target_json,'$.sha256')=?",
                          record.id, id, release_id, release_sha256));
    if (linked != 1)
      return std::unexpected(StorageError::row_not_found());
    ZOQ_TRY(transaction.commit());
    return record;
  });
}

}  // namespace zoq::storage
