/*
 * Takes exclusive file locks, one for installation transactions and one for the download worker,
 * creating the directory first because the lock file lives in it.
 */
#include "zoq/core/lock_files.hpp"

#include "zoq/base/directories.hpp"
#include "zoq/base/try.hpp"

namespace zoq::core {
namespace {

std::expected<LockFile, IoError> lock_in(const std::filesystem::path& directory, const char* name) {
  ZOQ_TRY(create_private_directories(directory));
  return lock_file_exclusive(directory / name);
}

}  // namespace

std::expected<LockFile, IoError> open_installation_transaction_lock(const std::filesystem::path& directory) {
  return lock_in(directory, kInstallationTransactionsLock);
}

std::expected<LockFile, InstallError> lock_installation_transactions(const std::filesystem::path& directory) {
  // ZOQ_TRY unwraps the lock and the return wraps it again, which converts an IoError to
  // InstallError.
  return ZOQ_TRY(open_installation_transaction_lock(directory));
}

std::expected<LockFile, DownloadJobError> open_download_worker_lock(const ApplicationPaths& paths) {
  return ZOQ_TRY(lock_in(paths.data, kDownloadWorkerLock));
}

}  // namespace zoq::core
