// The package store's two locks, neither of which ever waits:
// - `maintenance.lock`: package maintenance and pin changes take it
//   exclusively; verification, acquisitions, content installs, profile
//   installs and the project operations that must not see objects collected
//   take it shared, any number at once;
// - inventory/<digest>.lock: one installation of a digest at a time.
// Lock order: the maintenance lock before an install lock. Lock files are
// created when missing and never written, truncated or deleted; a lock lasts
// as long as its handle, which is close-on-exec so no child inherits it.
//
// Thread safety: safe from any thread; blocking only for a few file calls.
#pragma once

#include <expected>
#include <filesystem>

#include "zoq/base/file_lock.hpp"
#include "zoq/distribution/distribution_error.hpp"

namespace zoq::distribution {

struct PackageStore;

inline constexpr const char* kPackageStoreDirectory = "package-store";
inline constexpr const char* kStoreMaintenanceLock = "maintenance.lock";

// data/package-store
std::filesystem::path package_store_root(const std::filesystem::path& data_dir);
// <store root>/maintenance.lock
std::filesystem::path store_maintenance_lock_path(const std::filesystem::path& store_root);

// Creates the store root when missing (mode 0700) and takes its maintenance
// lock, exclusive or shared. A lock file that is a directory, link, FIFO or
// device: Invalid "unexpected local plugin path type: " + path. Every other
// failure, a lock held in a conflicting mode included, is `Io` with the
// system's error.
std::expected<LockFile, DistributionError> open_store_maintenance_lock(const std::filesystem::path& store_root,
                                                                       bool exclusive);
std::expected<LockFile, DistributionError> open_store_maintenance_lock(const PackageStore& store, bool exclusive);

// The exclusive install lock at `lock_file` (inventory/<digest>.lock). Held
// elsewhere: Invalid "package installation is in use: " + the system's text.
std::expected<LockFile, DistributionError> store_lock_package_install(const std::filesystem::path& lock_file);

}  // namespace zoq::distribution
