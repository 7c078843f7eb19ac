// The shared reads of the persistent download queue: the bounded list of
// recent jobs and the cancellation flag the worker polls; and the worker's
// guarded progress count.
//
// Connection and pool forms as in settings_queries.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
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

// One more archive of `bytes` safely cached: both counters grow in one
// statement, only while the job is running and neither would pass its total;
// no row changed is row-not-found.
std::expected<void, StorageError> storage_record_download_progress(Connection& connection, std::string_view id,
                                                                   std::int64_t bytes);
std::expected<void, StorageError> storage_record_download_progress(const Pool& pool, std::string_view id,
                                                                   std::int64_t bytes);

}  // namespace zoq::storage
