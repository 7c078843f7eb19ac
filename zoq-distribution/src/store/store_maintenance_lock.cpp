#include "zoq/distribution/store/store_maintenance_lock.hpp"

#include "zoq/base/directories.hpp"
#include "zoq/base/try.hpp"

namespace zoq::distribution {

std::filesystem::path package_store_root(const std::filesystem::path& data_dir) {
  return data_dir / kPackageStoreDirectory;
}

std::filesystem::path store_maintenance_lock_path(const std::filesystem::path& store_root) {
  return store_root / kStoreMaintenanceLock;
}

std::expected<LockFile, DistributionError> open_store_maintenance_lock(const std::filesystem::path& store_root,
                                                                       bool exclusive) {
  ZOQ_TRY(create_private_directories(store_root));
  const std::filesystem::path path = store_maintenance_lock_path(store_root);
  if (exclusive) return ZOQ_TRY(lock_file_exclusive(path));
  return ZOQ_TRY(lock_file_shared(path));
}

}  // namespace zoq::distribution
