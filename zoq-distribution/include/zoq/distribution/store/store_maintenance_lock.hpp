// Where the package store lives under the application data directory, and
// its store-wide `maintenance.lock`.
//
// The lock never waits: package maintenance takes it exclusively; project
// import and relocation (and, later, every store user that must not see its
// objects collected) take it shared, any number at once. The lock file is
// created when missing and never written, truncated or deleted; the lock
// lasts as long as the returned handle.
//
// Thread safety: safe from any thread; blocking only for a few file calls.
#pragma once

#include <expected>
#include <filesystem>

#include "zoq/base/file_lock.hpp"
#include "zoq/distribution/distribution_error.hpp"

namespace zoq::distribution {

inline constexpr const char* kPackageStoreDirectory = "package-store";
inline constexpr const char* kStoreMaintenanceLock = "maintenance.lock";

// data/package-store
std::filesystem::path package_store_root(const std::filesystem::path& data_dir);
// <store root>/maintenance.lock
std::filesystem::path store_maintenance_lock_path(const std::filesystem::path& store_root);

// Creates the store root when missing (mode 0700) and takes its maintenance
// lock, exclusive or shared, without waiting. Every failure, a lock held in a
// conflicting mode included, is `Io` with the system's error.
std::expected<LockFile, DistributionError> open_store_maintenance_lock(const std::filesystem::path& store_root,
                                                                       bool exclusive);

}  // namespace zoq::distribution
