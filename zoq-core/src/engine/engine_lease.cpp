/*
 * Builds the lock file path for one registry id under the data directory and takes a shared or
 * exclusive lock on it, so the lease lasts as long as the returned LockFile.
 */
#include "zoq/core/engine/engine_lease.hpp"

#include <fmt/format.h>

#include "zoq/base/directories.hpp"
#include "zoq/base/try.hpp"

namespace zoq::core::engine {

std::filesystem::path engine_lease_path(const std::filesystem::path& data_dir, std::int64_t registry_id) {
  return data_dir / kEngineLeaseDirectory / fmt::format("{}.lock", registry_id);
}

std::expected<LockFile, IoError> acquire_engine_lease(const std::filesystem::path& data_dir,
                                                      std::int64_t registry_id, LeaseMode mode) {
  // The directory must exist before a lock file can be opened in it; a failure here returns before
  // any lock is tried.
  ZOQ_TRY(create_private_directories(data_dir / kEngineLeaseDirectory));
  const std::filesystem::path path = engine_lease_path(data_dir, registry_id);
  return mode == LeaseMode::Shared ? lock_file_shared(path) : lock_file_exclusive(path);
}

}  // namespace zoq::core::engine
