#include "zoq/storage/download_queries.hpp"

namespace zoq::storage {

std::expected<std::vector<DownloadJob>, StorageError> storage_list_download_jobs(Connection& connection) {
  Statement statement =
      ZOQ_TRY(connection.prepare("SELECT * FROM download_jobs ORDER BY created_at DESC, id DESC LIMIT 1000"));
  return statement.fetch_all<DownloadJob>();
}

std::expected<std::vector<DownloadJob>, StorageError> storage_list_download_jobs(const Pool& pool) {
  return pool.call([](Connection& c) { return storage_list_download_jobs(c); });
}

std::expected<bool, StorageError> storage_read_download_cancel_flag(Connection& connection, std::string_view id) {
  Statement statement =
      ZOQ_TRY(connection.query("SELECT cancel_requested FROM download_jobs WHERE id=? AND state='running'", id));
  return statement.fetch_scalar<bool>();
}

std::expected<bool, StorageError> storage_read_download_cancel_flag(const Pool& pool, std::string_view id) {
  return pool.call([id](Connection& c) { return storage_read_download_cancel_flag(c, id); });
}

std::expected<void, StorageError> storage_record_download_progress(Connection& connection, std::string_view id,
                                                                   std::int64_t bytes) {
  const std::int64_t changed = ZOQ_TRY(connection.execute(
      "UPDATE download_jobs SET completed_archives=completed_archives+1, completed_bytes=completed_bytes+?, "
      "updated_at=unixepoch()\n"
      "            WHERE id=? AND state='running' AND completed_archives<total_archives AND completed_bytes+?<=total_bytes",
      bytes, id, bytes));
  if (changed == 0) return std::unexpected(StorageError::row_not_found());
  return {};
}

std::expected<void, StorageError> storage_record_download_progress(const Pool& pool, std::string_view id,
                                                                   std::int64_t bytes) {
  return pool.call([id, bytes](Connection& c) { return storage_record_download_progress(c, id, bytes); });
}

}  // namespace zoq::storage
