/*
 * Builds the paths of the store root and its maintenance lock, and takes the file locks that guard
 * the store. Each lock path goes through check_lock_file before it is opened. Opening by root path
 * also creates the root, while opening by PackageStore does not.
 */
#include "zoq/distribution/store/store_maintenance_lock.hpp"

#include "zoq/base/directories.hpp"
#include "zoq/base/file_metadata.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/store/local_path_check.hpp"
#include "zoq/distribution/store/package_store.hpp"

namespace zoq::distribution {

namespace {

// A lock file that can be examined must be a plain file; one that cannot
// (not there yet) is created by the open.
std::expected<void, DistributionError> check_lock_file(const std::filesystem::path& path) {
  const auto found = metadata_no_follow(path);
  // A failed look is not reported here, because the open that follows meets the same path and
  // gives its own error.
  if (!found || !*found) return {};
  return check_local_path(path, false);
}

// Callers that change the store ask for the exclusive lock, as store_set_pin does;
// store_verify_package only reads and shares it.
std::expected<LockFile, DistributionError> take_lock(const std::filesystem::path& path, bool exclusive) {
  ZOQ_TRY(check_lock_file(path));
  if (exclusive) return ZOQ_TRY(lock_file_exclusive(path));
  return ZOQ_TRY(lock_file_shared(path));
}

}  // namespace

std::filesystem::path package_store_root(const std::filesystem::path& data_dir) {
  return data_dir / kPackageStoreDirectory;
}

std::filesystem::path store_maintenance_lock_path(const std::filesystem::path& store_root) {
  return store_root / kStoreMaintenanceLock;
}

std::expected<LockFile, DistributionError> open_store_maintenance_lock(const std::filesystem::path& store_root,
                                                                       bool exclusive) {
  // The lock file lives inside the root, so the directory has to exist first.
  ZOQ_TRY(create_private_directories(store_root));
  return take_lock(store_maintenance_lock_path(store_root), exclusive);
}

std::expected<LockFile, DistributionError> open_store_maintenance_lock(const PackageStore& store, bool exclusive) {
  return take_lock(store_maintenance_lock_path(store.root), exclusive);
}

std::expected<LockFile, DistributionError> store_lock_package_install(const std::filesystem::path& lock_file) {
  ZOQ_TRY(check_lock_file(lock_file));
  auto locked = lock_file_exclusive(lock_file);
  if (!locked) {
    // This code means that someone else holds the lock, so it gets a message saying so; other
    // errors are passed on unchanged.
    if (locked.error().os_code() == EWOULDBLOCK) {
      return std::unexpected(DistributionError::invalid("package installation is in use: " + locked.error().display()));
    }
    return std::unexpected(DistributionError(std::move(locked.error())));
  }
  return std::move(*locked);
}

}  // namespace zoq::distribution
