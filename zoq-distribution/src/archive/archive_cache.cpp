/*
 * Finds, opens, moves and locks the archive cache directory and checks single files in it. Callers
 * first get an ArchiveCache from open_archive_cache, which holds the canonical path the other
 * functions build on; locks are files inside that directory, held through the returned LockFile.
 * check_cache_entry is the shared gate before a cache file is opened: absence is an ordinary
 * answer, anything but a regular file is an error. Content is judged by size and SHA-256 against a
 * Target, and a mismatch is reported as false rather than as an error.
 */
#include "zoq/distribution/archive/archive_cache.hpp"

#include <cerrno>
#include <limits>
#include <string>

#include "tuf/crypto.hpp"
#include "zoq/base/canonical_path.hpp"
#include "zoq/base/directories.hpp"
#include "zoq/base/file_metadata.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"

namespace zoq::distribution {

std::filesystem::path archive_cache_directory(const std::filesystem::path& data_dir) {
  return data_dir / kArchiveCacheDirectoryName;
}

std::expected<ArchiveCache, DistributionError> open_archive_cache(const std::filesystem::path& directory) {
  // A file where the cache belongs is the cache's fault to report, not an I/O one.
  if (auto created = create_private_directories(directory); !created) {
    // The type check follows links, so a link to a directory does not count as a wrong occupant.
    // If the path is free, is a directory or cannot be examined, the original creation error is
    // returned instead.
    const auto occupied = file_type(directory, LinkRule::Follow);
    ZOQ_TRY(ensure_metadata(!occupied || *occupied == FileType::Directory, "archive cache must be a directory"));
    return std::unexpected(std::move(created).error());
  }
  auto canonical = ZOQ_TRY(canonicalize(directory));
  // canonicalize has resolved the links, so the path itself must now be a directory; a link found
  // here would have been put there since and is refused.
  const auto status = ZOQ_TRY(metadata_no_follow(canonical));
  ZOQ_TRY(ensure_metadata(status && status->type == FileType::Directory, "archive cache must be a directory"));
  return ArchiveCache{std::move(canonical)};
}

std::expected<bool, DistributionError> move_archive_cache(const std::filesystem::path& from_base,
                                                          const std::filesystem::path& to_base) {
  const auto from = archive_cache_directory(from_base);
  const auto status = ZOQ_TRY(metadata_no_follow(from));
  // A missing cache, or a link or file in its place, means there is nothing to move and is not an
  // error.
  if (!status || status->type != FileType::Directory) return false;
  ZOQ_TRY(create_private_directories(to_base));
  auto moved = rename_without_replacing(from, archive_cache_directory(to_base));
  // The destination already has something under the cache name. Both sides stay as they are and
  // the caller gets false, as when there was no cache to move.
  if (!moved && moved.error().os_code() == EEXIST) return false;
  ZOQ_TRY(std::move(moved));
  return true;
}

std::expected<ArchiveCache, DistributionError> open_archive_cache_under(const std::filesystem::path& data_dir) {
  return open_archive_cache(archive_cache_directory(data_dir));
}

// Gives false for an absent path, true for a regular file and an error for anything else. Links
// are not followed, so a link to a regular file is an error too.
std::expected<bool, DistributionError> check_cache_entry(const std::filesystem::path& path) {
  const auto status = ZOQ_TRY(metadata_no_follow(path));
  if (!status) return false;
  ZOQ_TRY(ensure_metadata(status->type == FileType::Regular, "cache entry is not a regular file"));
  return true;
}

// Accepts exactly 64 lowercase hex digits. Uppercase is refused because digests are compared and
// used in file names as plain text.
std::expected<void, DistributionError> validate_archive_sha256(std::string_view text) {
  bool valid = text.size() == 64;
  for (const char c : text) valid = valid && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  return ensure_metadata(valid, "invalid archive SHA-256");
}

namespace {

std::expected<LockFile, DistributionError> open_cache_lock(const ArchiveCache& cache, std::string_view name) {
  const auto path = cache.path / name;
  // Only the error matters here: an absent lock file passes, while a directory or link under the
  // lock's name stops the call before it is opened.
  ZOQ_TRY(check_cache_entry(path));
  return ZOQ_TRY(LockFile::open(path));
}

}  // namespace

std::expected<LockFile, DistributionError> lock_cache_file(const ArchiveCache& cache, std::string_view name,
                                                           bool exclusive) {
  // The lock belongs to the returned file, so the caller must keep that object for as long as it
  // needs the lock.
  LockFile file = ZOQ_TRY(open_cache_lock(cache, name));
  ZOQ_TRY(exclusive ? try_lock_file_exclusive(file) : try_lock_file_shared(file));
  return file;
}

std::expected<LockFile, DistributionError> lock_cache_maintenance(const ArchiveCache& cache, bool exclusive) {
  return lock_cache_file(cache, kMaintenanceLockName, exclusive);
}

std::expected<LockFile, DistributionError> lock_cache_entry(const ArchiveCache& cache, std::string_view sha256) {
  // The lock file sits beside the entry as the digest plus ".lock". That makes 69 characters, a
  // length the cache listing does not take for an archive or partial file.
  LockFile file = ZOQ_TRY(open_cache_lock(cache, std::string(sha256) + ".lock"));
  auto locked = try_lock_file_exclusive(file);
  // Only a failure to take the lock gets the "in use" text; a failure to open the lock file is
  // passed on as it came.
  if (!locked) {
    return std::unexpected(DistributionError::invalid("archive cache entry is in use: " + locked.error().display()));
  }
  return file;
}

// Tells whether the file at `path` is exactly the target's archive. Absence, a wrong size and a
// wrong digest all give false, while I/O errors, a non-regular file and a requested stop are
// errors.
std::expected<bool, DownloadError> sha256_cache_entry(const std::filesystem::path& path, const Target& target,
                                                      const DownloadStop& stop) {
  const bool present = ZOQ_TRY(check_cache_entry(path));
  if (!present) return false;
  StreamFile file = ZOQ_TRY(StreamFile::open(path, StreamOpen::Read));
  const std::uint64_t size = ZOQ_TRY(file.size());
  // The cheap comparison comes first, so a file of the wrong length is refused without reading its
  // content.
  if (size != target.size) return false;
  auto digest = tuf::Digest::create("sha256");
  std::string buffer(kArchiveChunkSize, '\0');
  std::uint64_t count = 0;
  for (;;) {
    // Asked once per chunk, so a stop takes effect after at most one more read and hash.
    if (stop.requested()) return std::unexpected(DownloadError(Cancelled{}));
    const std::size_t got = ZOQ_TRY(file.read(buffer));
    if (got == 0) break;
    ZOQ_TRY(ensure_metadata(count <= std::numeric_limits<std::uint64_t>::max() - got, "cache entry size overflow"));
    count += got;
    if (count > target.size) return false;  // grew since its length was read
    digest->update(std::string_view(buffer.data(), got));
    reach_test_point(kArchiveChunkHashedPoint, target.path);
  }
  // The count is compared again because the file may have shrunk since its size was read.
  return count == target.size && digest->finish_hex() == target.sha256;
}

// Takes the result of an open as it is, so a caller can pass it on without unpacking it. The new
// modification time matters to trim_archive_cache, which deletes the entries with the oldest times
// first within each kind.
std::expected<void, DistributionError> touch_cache_entry(std::expected<StreamFile, IoError> opened) {
  if (!opened) return std::unexpected(DistributionError(std::move(opened.error())));
  ZOQ_TRY(opened->set_modified_now());
  ZOQ_TRY(opened->close());
  return {};
}

}  // namespace zoq::distribution
