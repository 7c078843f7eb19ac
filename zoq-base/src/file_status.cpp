/*
 * Answers what kind of entry a path names and when it was created, and removes single files. The
 * two yes-or-no checks are built on file_type and turn its errors into false, so callers who need
 * to tell a missing path from a failed lookup must use file_type itself.
 */
#include "zoq/base/file_status.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zoq {

std::expected<FileType, IoError> file_type(const std::filesystem::path& path, LinkRule links) {
  struct stat info {};
  // Link can be the answer only with lstat; under Follow, a dangling link is an error.
  const int rc = links == LinkRule::Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (rc != 0) return std::unexpected(IoError::last_os_error());
  if (S_ISREG(info.st_mode)) return FileType::Regular;
  if (S_ISDIR(info.st_mode)) return FileType::Directory;
  if (S_ISLNK(info.st_mode)) return FileType::Link;
  return FileType::Other;
}

bool is_regular_file_at(const std::filesystem::path& path, LinkRule links) {
  const auto type = file_type(path, links);
  return type && *type == FileType::Regular;
}

bool is_directory_at(const std::filesystem::path& path, LinkRule links) {
  const auto type = file_type(path, links);
  return type && *type == FileType::Directory;
}

std::expected<std::chrono::system_clock::time_point, IoError> file_creation_time(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  // Not every file system records a birth time. The kernel sets STATX_BTIME in stx_mask only when
  // it filled the field in, and otherwise the modification time stands in.
  const auto& time = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(time.tv_sec) +
                                                                      std::chrono::nanoseconds(time.tv_nsec)));
}

// True means this call removed the entry, false that there was none.
std::expected<bool, IoError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(IoError::last_os_error());
}

}  // namespace zoq
