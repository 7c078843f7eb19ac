// The persistent download queue: the bounded list of recent jobs, the
// cancellation flag the worker polls, and the guarded single statements that
// move a job between states. Every state change is one statement whose WHERE
// clause holds the state it expects, so a queueing, a worker and the page's
// controls never need a transaction between them; a guarded change that
// matches no row is the row-not-found error. The worker counts each cached
// archive with its own guarded progress statement.
//
// Connection and pool forms as in settings_queries.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "zoq/storage/pool.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::storage {

inline constexpr std::size_t kDownloadJobListLimit = 1000;

// "SELECT * FROM download_jobs ORDER BY created_at DESC, id DESC LIMIT 1000"
std::expected<std::vector<DownloadJob>, StorageError> storage_list_download_jobs(Connection& connection);
std::expected<std::vector<DownloadJob>, StorageError> storage_list_download_jobs(const Pool& pool);

// The flag of a job in state 'running'; any other job is row-not-found.
std::expected<bool, StorageError> storage_read_download_cancel_flag(Connection& connection, std::string_view id);
std::expected<bool, StorageError> storage_read_download_cancel_flag(const Pool& pool, std::string_view id);

struct NewDownloadJob {
  std::string_view id;
  std::string_view request_json;
  std::string_view release_id;
  std::int64_t total_archives = 0;
  std::int64_t total_bytes = 0;
};

// A new 'queued' row with zero progress; the inserted row.
std::expected<DownloadJob, StorageError> storage_insert_download_job(const Pool& pool, const NewDownloadJob& job);

// Rows left 'running' by a worker that ended without finishing them become
// 'cancelled' (cancellation requested) or 'interrupted', with the diagnostic
// "Worker interrupted". Only for a holder of download-worker.lock.
std::expected<void, StorageError> storage_close_dead_download_jobs(const Pool& pool);

// Claims the oldest queued job (insertion order breaks ties), or that job
// when `id` is given: 'running', one more attempt, progress reset. nullopt
// when no such job is queued.
std::expected<std::optional<DownloadJob>, StorageError> storage_claim_download_job(const Pool& pool,
                                                                                  std::optional<std::string_view> id);

// Ends a running job: 'cancelled' when cancellation was requested,
// 'completed' when `succeeded` and every archive was counted, else 'failed'.
std::expected<DownloadJob, StorageError> storage_finish_download_job(const Pool& pool, std::string_view id,
                                                                    bool succeeded,
                                                                    const std::optional<std::string>& diagnostic);

// A failed, cancelled or interrupted job queued again with zero progress.
std::expected<DownloadJob, StorageError> storage_retry_download_job(const Pool& pool, std::string_view id);

// Cancellation of a queued job (at once) or of a running one (its worker
// reads the flag).
std::expected<DownloadJob, StorageError> storage_cancel_download_job(const Pool& pool, std::string_view id);
// One more archive of `bytes` safely cached: both counters grow in one
// statement, only while the job is running and neither would pass its total;
// no row changed is row-not-found.
std::expected<void, StorageError> storage_record_download_progress(Connection& connection, std::string_view id,
                                                                   std::int64_t bytes);
std::expected<void, StorageError> storage_record_download_progress(const Pool& pool, std::string_view id,
                                                                   std::int64_t bytes);

}  // namespace zoq::storage
