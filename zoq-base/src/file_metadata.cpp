/*
 * Reads the type, size, modification time and device of a directory entry without following a
 * final link, and reports the free space of a file system. A missing entry is an empty optional
 * rather than an error.
 */
#include "zoq/base/file_metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <limits>

namespace zoq {

std::expected<std::optional<FileMetadata>, IoError> metadata_no_follow(const std::filesystem::path& path) {
  return metadata_no_follow_at(AT_FDCWD, path.c_str());
}

std::expected<std::optional<FileMetadata>, IoError> metadata_no_follow_at(int directory_fd, const char* name) {
  struct stat info {};
  if (::fstatat(directory_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // ENOTDIR means that a leading part of the path is not a directory, so nothing can exist at
    // that name either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileMetadata>{};
    return std::unexpected(IoError::last_os_error());
  }
  FileMetadata status;
  if (S_ISREG(info.st_mode)) {
    status.type = FileType::Regular;
  } else if (S_ISDIR(info.st_mode)) {
    status.type = FileType::Directory;
  } else if (S_ISLNK(info.st_mode)) {
    status.type = FileType::Link;
  } else {
    status.type = FileType::Other;
  }
  status.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  status.modified = info.st_mtim;
  status.device = static_cast<std::uint64_t>(info.st_dev);
  return status;
}

std::expected<std::uint64_t, IoError> free_bytes_for_user(const std::filesystem::path& directory) {
  struct statvfs info {};
  if (::statvfs(directory.c_str(), &info) != 0) return std::unexpected(IoError::last_os_error());
  // f_bavail leaves out blocks reserved for privileged users. The 128-bit product cannot overflow:
  // 2^54 blocks of 4096 bytes make 2^66, which is then capped at 2^64 - 1.
  const auto blocks = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
  constexpr auto most = std::numeric_limits<std::uint64_t>::max();
  return blocks > most ? most : static_cast<std::uint64_t>(blocks);
}

}  // namespace zoq
