// The archive cache: one flat directory `distribution-archives` under the
// application data directory, holding downloaded archives named by their
// SHA-256 (`<sha256>.zip` verified, `<sha256>.partial` being written), their
// lock files and the `quota` file.
//
// The cache has no state in memory: the directory is the state, and
// non-waiting file locks coordinate tasks and processes. Lock order is
// `maintenance.lock` (shared by transfers, held verified archives and usage
// reads; exclusive for trimming and quota changes), then `admission.lock`
// (one transfer at a time), then `<sha256>.lock` (one user of an archive). A
// held lock fails at once; nothing here ever waits for one.
//
// Every cache file is checked without following links before it is opened,
// listed, locked, read or deleted: a link, directory, FIFO, socket or device
// at a cache name is refused and never opened.
//
// Errors are DistributionError: Io for operating-system failures, Invalid
// with the texts below. Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "zoq/base/file_lock.hpp"
#include "zoq/base/io_error.hpp"
#include "zoq/base/stream_file.hpp"
#include "zoq/distribution/archive/download_error.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/target.hpp"

namespace zoq::distribution {

inline constexpr std::string_view kArchiveCacheDirectoryName = "distribution-archives";
inline constexpr std::string_view kMaintenanceLockName = "maintenance.lock";
inline constexpr std::string_view kAdmissionLockName = "admission.lock";
inline constexpr std::string_view kQuotaFileName = "quota";
// Content is read in chunks of this size, through one reused buffer.
inline constexpr std::size_t kArchiveChunkSize = 128 * 1024;

// The canonical absolute path of an opened cache directory.
struct ArchiveCache {
  std::filesystem::path path;
};

// The one location of the cache: `data_dir`/distribution-archives, under
// the application data directory. Every user (installs, repair, jobs,
// packages, cache policy, snapshot, support report) goes through it.
std::filesystem::path archive_cache_directory(const std::filesystem::path& data_dir);

// Moves the cache that earlier builds kept at `from_base`/distribution-archives
// to `to_base`, in one rename that never replaces a cache already there;
// true when it moved, false when there was nothing to move or a cache is
// already in place. Errors: Io (another file system gives EXDEV).
std::expected<bool, DistributionError> move_archive_cache(const std::filesystem::path& from_base,
                                                          const std::filesystem::path& to_base);

// Creates `directory` and its parents (0700) and resolves it. Errors: Io;
// "archive cache must be a directory".
std::expected<ArchiveCache, DistributionError> open_archive_cache(const std::filesystem::path& directory);
// open_archive_cache(archive_cache_directory(data_dir)).
std::expected<ArchiveCache, DistributionError> open_archive_cache_under(const std::filesystem::path& data_dir);

// True when a regular file is at `path`, false when nothing is. Errors: Io;
// "cache entry is not a regular file" for a link, directory, FIFO, socket or
// device. ("cache entry is a reparse point" has no case on this platform.)
std::expected<bool, DistributionError> check_cache_entry(const std::filesystem::path& path);

// Exactly 64 characters of 0-9 and a-f, else "invalid archive SHA-256".
std::expected<void, DistributionError> validate_archive_sha256(std::string_view text);

// Opens (creating, never truncating) and locks the cache file `name` without
// waiting. A held lock is the Io error of EWOULDBLOCK.
std::expected<LockFile, DistributionError> lock_cache_file(const ArchiveCache& cache, std::string_view name,
                                                           bool exclusive);
std::expected<LockFile, DistributionError> lock_cache_maintenance(const ArchiveCache& cache, bool exclusive);
// The exclusive lock `<sha256>.lock`; held elsewhere: "archive cache entry is
// in use: " and the operating-system text.
std::expected<LockFile, DistributionError> lock_cache_entry(const ArchiveCache& cache, std::string_view sha256);

// Reached after each chunk of a cache file is hashed, with the target's path
// as subject (zoq/base/test_point.hpp).
inline constexpr std::string_view kArchiveChunkHashedPoint = "archive.chunk-hashed";

// Whether `path` is a regular file of exactly the target's size whose SHA-256
// is the target's digest. A wrong size answers false without reading. The
// stop is checked before each chunk: a cancel is answered within one chunk
// of a large archive. Errors: entry check errors, Io, "cache entry size
// overflow"; Cancelled when `stop` fires.
std::expected<bool, DownloadError> sha256_cache_entry(const std::filesystem::path& path, const Target& target,
                                                      const DownloadStop& stop = {});

// Marks recent use: sets the last-write time of the opened file to now and
// closes it. An open failure is returned as is.
std::expected<void, DistributionError> touch_cache_entry(std::expected<StreamFile, IoError> opened);

}  // namespace zoq::distribution
