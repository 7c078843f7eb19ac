// The two lock files of the core library, under the data directory:
// "installation-transactions.lock" (held by every operation that changes
// engine installations) and "download-worker.lock" (held by the download
// worker). Neither is ever written, truncated or deleted.
//
// Non-waiting: an attempt takes the lock at once or fails at once (the held
// lock is an I/O error classified io). The returned handle holds the lock
// until it is dropped. Safe to call from any thread.
#pragma once

#include <expected>
#include <filesystem>

#include "zoq/base/file_lock.hpp"
#include "zoq/core/application_paths.hpp"
#include "zoq/core/module_errors.hpp"

namespace zoq::core {

inline constexpr const char* kInstallationTransactionsLock = "installation-transactions.lock";
inline constexpr const char* kDownloadWorkerLock = "download-worker.lock";

// Creates `directory` (with missing parents) and takes the exclusive lock of
// its installation-transactions.lock; errors are returned unchanged.
std::expected<LockFile, IoError> open_installation_transaction_lock(const std::filesystem::path& directory);
// The same, with a failure as InstallError::Io.
std::expected<LockFile, InstallError> lock_installation_transactions(const std::filesystem::path& directory);
// The exclusive lock of data/download-worker.lock; every failure is
// DownloadJobError::Io.
std::expected<LockFile, DownloadJobError> open_download_worker_lock(const ApplicationPaths& paths);

}  // namespace zoq::core
