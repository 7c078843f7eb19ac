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

}  // namespace zoq::storage
