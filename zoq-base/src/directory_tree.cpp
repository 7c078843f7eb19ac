#include "zoq/base/directory_tree.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/try.hpp"

namespace zoq {

std::expected<void, IoError> create_directory_exclusive(const std::filesystem::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<void, IoError> rename_without_replacing(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  const auto parent = to.parent_path();
  return sync_directory(parent.empty() ? std::filesystem::path(".") : parent);
}

namespace {

// Empties the directory open at `fd` (which this call owns).
std::expected<void, IoError> empty_directory(int fd) {
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const IoError error = IoError::last_os_error();
    ::close(fd);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) {
        const IoError error = IoError::last_os_error();
        ::closedir(stream);
        return std::unexpected(error);
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int dir_fd = ::dirfd(stream);
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      const IoError error = IoError::last_os_error();
      ::closedir(stream);
      return std::unexpected(error);
    }
    if (S_ISDIR(info.st_mode)) {
      const int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        const IoError error = IoError::last_os_error();
        ::closedir(stream);
        return std::unexpected(error);
      }
      if (auto emptied = empty_directory(child); !emptied) {
        ::closedir(stream);
        return emptied;
      }
    }
    if (::unlinkat(dir_fd, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
      const IoError error = IoError::last_os_error();
      ::closedir(stream);
      return std::unexpected(error);
    }
  }
  ::closedir(stream);
  return {};
}

}  // namespace

std::expected<void, IoError> remove_tree(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(IoError::last_os_error());
  }
  if (S_ISDIR(info.st_mode)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    ZOQ_TRY(empty_directory(fd));
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::last_os_error());
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace zoq
