/*
 * Moves download_jobs rows through their states with single SQL statements. Insert queues a job,
 * claim sets it running, and it ends as completed, failed, cancelled or interrupted; retry puts
 * the last three back to queued. Each state change lists its allowed starting states in the WHERE
 * clause, so a job in another state matches no row and stays as it was. Cancelling a running job
 * only raises cancel_requested, which later decides the state written by finish or by the sweep of
 * dead jobs.
 */
#include "zoq/storage/download_queries.hpp"

namespace zoq::storage {

// Newest first, with id settling ties within one created_at value. Jobs beyond the newest 1000 are
// left out.
std::expected<std::vector<DownloadJob>, StorageError> storage_list_download_jobs(Connection& connection) {
  Statement statement =
      ZOQ_TRY(connection.prepare("SELECT * FROM download_jobs ORDER BY created_at DESC, id DESC LIMIT 1000"));
  return statement.fetch_all<DownloadJob>();
}

std::expected<std::vector<DownloadJob>, StorageError> storage_list_download_jobs(const Pool& pool) {
  return pool.call([](Connection& c) { return storage_list_download_jobs(c); });
}

// The flag can be read only while the job runs: a queued, finished or unknown id yields no row
// rather than a false flag.
std::expected<bool, StorageError> storage_read_download_cancel_flag(Connection& connection, std::string_view id) {
  Statement statement =
      ZOQ_TRY(connection.query("SELECT cancel_requested FROM download_jobs WHERE id=? AND state='running'", id));
  return statement.fetch_scalar<bool>();
}

std::expected<bool, StorageError> storage_read_download_cancel_flag(const Pool& pool, std::string_view id) {
  return pool.call([id](Connection& c) { return storage_read_download_cancel_flag(c, id); });
}

std::expected<DownloadJob, StorageError> storage_insert_download_job(const Pool& pool, const NewDownloadJob& job) {
  return pool.call([&job](Connection& c) -> std::expected<DownloadJob, StorageError> {
    Statement statement = ZOQ_TRY(c.query(
        "INSERT INTO download_jobs(id, request_json, release_id, state, total_archives, total_bytes) VALUES (?, ?, ?, "
        "'queued', ?, ?) RETURNING *",
        job.id, job.request_json, job.release_id, job.total_archives, job.total_bytes));
    return statement.fetch_one<DownloadJob>();
  });
}

// There is no id filter, so every running row is closed. Call it only when no worker is still
// busy, or a live job loses its running state and its later progress and finish updates match
// nothing.
std::expected<void, StorageError> storage_close_dead_download_jobs(const Pool& pool) {
  return pool.call([](Connection& c) -> std::expected<void, StorageError> {
    ZOQ_TRY(c.execute("UPDATE download_jobs SET state=CASE WHEN cancel_requested=1 THEN 'cancelled' ELSE "
                      "'interrupted' END, diagnostic='Worker interrupted', updated_at=unixepoch() WHERE "
                      "state='running'"));
    return {};
  });
}

// Without an id the oldest queued job is taken, rowid breaking ties; with one, only that job, and
// only if queued. An empty optional means nothing could be claimed. Progress restarts from zero
// while attempts keeps counting across retries.
std::expected<std::optional<DownloadJob>, StorageError> storage_claim_download_job(const Pool& pool,
                                                                                  std::optional<std::string_view> id) {
  return pool.call([id](Connection& c) -> std::expected<std::optional<DownloadJob>, StorageError> {
    // Choosing and marking the job happen in one statement, which SQLite runs under its write
    // lock, so two workers cannot claim the same row.
    Statement statement = ZOQ_TRY(c.query(
        "UPDATE download_jobs SET state='running', attempts=attempts+1, completed_archives=0, completed_bytes=0, "
        "diagnostic=NULL, updated_at=unixepoch()\n"
        "            WHERE id=(SELECT id FROM download_jobs WHERE state='queued' AND (? IS NULL OR id=?) ORDER BY "
        "created_at, rowid LIMIT 1)\n"
        "            AND state='queued' RETURNING *",
        id, id));
    return statement.fetch_optional<DownloadJob>();
  });
}

// A pending cancel wins even over a finished download. Otherwise success must agree with the
// counters: with succeeded true but 3 of 4 archives recorded, the job still becomes failed.
std::expected<DownloadJob, StorageError> storage_finish_download_job(const Pool& pool, std::string_view id,
                                                                    bool succeeded,
                                                                    const std::optional<std::string>& diagnostic) {
  return pool.call([&](Connection& c) -> std::expected<DownloadJob, StorageError> {
    Statement statement = ZOQ_TRY(c.query(
        "UPDATE download_jobs SET state=CASE WHEN cancel_requested=1 THEN 'cancelled' WHEN ?=1 AND "
        "completed_archives=total_archives AND completed_bytes=total_bytes THEN 'completed' ELSE 'failed' END,\n"
        "            diagnostic=?, updated_at=unixepoch() WHERE id=? AND state='running' RETURNING *",
        succeeded ? 1 : 0, diagnostic, id));
    return statement.fetch_one<DownloadJob>();
  });
}

// Clearing cancel_requested matters: left at 1, it would make the next finish write cancelled
// again.
std::expected<DownloadJob, StorageError> storage_retry_download_job(const Pool& pool, std::string_view id) {
  return pool.call([id](Connection& c) -> std::expected<DownloadJob, StorageError> {
    Statement statement = ZOQ_TRY(c.query(
        "UPDATE download_jobs SET state='queued', cancel_requested=0, completed_archives=0, completed_bytes=0, "
        "diagnostic=NULL, updated_at=unixepoch()\n"
        "            WHERE id=? AND state IN ('failed','cancelled','interrupted') RETURNING *",
        id));
    return statement.fetch_one<DownloadJob>();
  });
}

// A queued job is cancelled at once, while a running one keeps its state until its worker
// finishes. The CASE sees the state from before the update, as SQL evaluates SET expressions on
// the old row.
std::expected<DownloadJob, StorageError> storage_cancel_download_job(const Pool& pool, std::string_view id) {
  return pool.call([id](Connection& c) -> std::expected<DownloadJob, StorageError> {
    Statement statement = ZOQ_TRY(c.query(
        "UPDATE download_jobs SET cancel_requested=1, state=CASE WHEN state='queued' THEN 'cancelled' ELSE state "
        "END, updated_at=unixepoch()\n"
        "            WHERE id=? AND state IN ('queued','running') RETURNING *",
        id));
    return statement.fetch_one<DownloadJob>();
  });
}

// Call once per finished archive, with that archive's size. With 60 of 100 bytes recorded, 40 more
// are accepted and 41 are refused, so the counters cannot pass the totals that finish compares
// them with.
std::expected<void, StorageError> storage_record_download_progress(Connection& connection, std::string_view id,
                                                                   std::int64_t bytes) {
  const std::int64_t changed = ZOQ_TRY(connection.execute(
      "UPDATE download_jobs SET completed_archives=completed_archives+1, completed_bytes=completed_bytes+?, "
      "updated_at=unixepoch()\n"
      "            WHERE id=? AND state='running' AND completed_archives<total_archives AND completed_bytes+?<=total_bytes",
      bytes, id, bytes));
  // One error covers an unknown id, a job that is not running and progress beyond the totals.
  if (changed == 0) return std::unexpected(StorageError::row_not_found());
  return {};
}

std::expected<void, StorageError> storage_record_download_progress(const Pool& pool, std::string_view id,
                                                                   std::int64_t bytes) {
  return pool.call([id, bytes](Connection& c) { return storage_record_download_progress(c, id, bytes); });
}

}  // namespace zoq::storage
