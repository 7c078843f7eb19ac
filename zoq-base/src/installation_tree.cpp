/*
 * Creates, renames and removes the files and directories of a tree, refusing to replace what
 * already exists. Creation relies on mkdir and O_EXCL, and renaming on RENAME_NOREPLACE, so the
 * check and the change are one kernel operation. remove_tree walks with directory descriptors and
 * an explicit stack instead of recursion, and mount_check keeps it from entering other mounts.
 */
#include "zoq/base/installation_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/random_name.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"

namespace zoq {

namespace {

constexpr int kTemporaryAttempts = 64;

// 0 when the directory open at `fd` may be entered; EXDEV when it is the
// root of a mount or lies on another device than `device`; else the errno of
// its examination. A bind mount of the same file system keeps the device, so
// only the mount-root attribute tells it apart.
int mount_check(int fd, std::optional<dev_t> device) {
  struct statx status{};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_TYPE, &status) != 0) return errno;
  if ((status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
    return EXDEV;
  if (device && *device != makedev(status.stx_dev_major, status.stx_dev_minor)) return EXDEV;
  return 0;
}

}  // namespace

std::expected<std::filesystem::path, IoError> create_temporary_directory(const std::filesystem::path& parent,
                                                                         std::string_view prefix) {
  for (int attempt = 0;; ++attempt) {
    const std::string suffix = ZOQ_TRY(random_alphanumeric(6));
    auto path = parent / (std::string(prefix) + suffix);
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    // Only a name collision is worth another suffix. When `attempt` is 63, the 64th try has failed
    // and EEXIST goes to the caller.
    if (errno != EEXIST || attempt + 1 >= kTemporaryAttempts) return std::unexpected(IoError::last_os_error());
  }
}

std::expected<FileDescriptor, IoError> create_new_file(const std::filesystem::path& path, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return FileDescriptor(fd);
}

std::expected<void, IoError> create_directory(const std::filesystem::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<void, IoError> rename_without_replacing(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  // The kernel fails with EEXIST if `to` exists, which leaves no gap between a check and the
  // rename.
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

std::expected<void, IoError> rename_into_place_without_replacing(const std::filesystem::path& from,
                                                                 const std::filesystem::path& to) {
  // A bare file name has an empty parent path, which open would reject, so the working directory
  // is named explicitly.
  const std::filesystem::path parent = to.has_parent_path() ? to.parent_path() : ".";
  // Opened before the rename, so that a failure here leaves both names untouched. After the rename
  // the entry is in place, and a failed sync of the directory is not reported.
  const FileDescriptor directory(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.is_open()) return std::unexpected(IoError::last_os_error());
  ZOQ_TRY(rename_without_replacing(from, to));
  reach_test_point(kRenamedIntoPlacePoint, to.native());
  (void)directory.sync();
  return {};
}

// Removes what it can and returns the first error met, if any. A missing path is success, and a
// link is unlinked without touching its target.
std::expected<void, IoError> remove_tree(const std::filesystem::path& path) {
  struct stat top {};
  if (::lstat(path.c_str(), &top) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(IoError::last_os_error());
  }
  if (!S_ISDIR(top.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::last_os_error());
    return {};
  }
  // Later errors are often consequences: a refused mount gives EXDEV, then each directory above it
  // fails with ENOTEMPTY. Keeping the first one reports the cause.
  std::optional<IoError> first;
  const auto note = [&](int code) {
    if (!first) first = IoError::from_errno(code);
  };
  struct Frame {
    DIR* dir;
    std::string name;  // in the parent frame's directory
  };
  std::vector<Frame> stack;
  // O_NOFOLLOW covers a directory swapped for a link since the lstat.
  const int root_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) return std::unexpected(IoError::last_os_error());
  struct stat root {};
  // No device is known yet, so only the mount-root attribute can refuse the top directory. Its own
  // device then becomes the limit for everything below.
  if (const int refused = mount_check(root_fd, std::nullopt); refused != 0) {
    ::close(root_fd);
    return std::unexpected(IoError::from_errno(refused));
  }
  // After success the DIR owns root_fd and closedir closes it; on failure the descriptor is still
  // ours to close.
  DIR* root_dir = ::fstat(root_fd, &root) == 0 ? ::fdopendir(root_fd) : nullptr;
  if (root_dir == nullptr) {
    const int err = errno;
    ::close(root_fd);
    return std::unexpected(IoError::from_errno(err));
  }
  stack.push_back({root_dir, {}});
  while (!stack.empty()) {
    // readdir returns null both at the end and on failure, and only errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(stack.back().dir);
    if (entry == nullptr) {
      if (errno != 0) note(errno);
      // The name is moved out first because pop_back destroys the frame that holds it.
      const std::string name = std::move(stack.back().name);
      ::closedir(stack.back().dir);
      stack.pop_back();
      // The popped directory has been read to its end and is removed through its parent's
      // descriptor. For path/a/b, b is unlinked relative to a, then a relative to path, and the
      // empty stack leaves path itself to rmdir.
      const int rc = stack.empty() ? ::rmdir(path.c_str()) : ::unlinkat(::dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR);
      if (rc != 0 && errno != ENOENT) note(errno);
      if (rc == 0 && !stack.empty()) reach_test_point(kTreeEntryRemovedPoint, name);
      continue;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const int parent = ::dirfd(stack.back().dir);
    // Some file systems report DT_UNKNOWN, so such entries go on to the open below, which settles
    // whether they are directories.
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) {
      if (::unlinkat(parent, entry->d_name, 0) == 0)
        reach_test_point(kTreeEntryRemovedPoint, entry->d_name);
      else if (errno != ENOENT)
        note(errno);
      continue;
    }
    const int child = ::openat(parent, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      // Not a directory after all (DT_UNKNOWN, or swapped for a link).
      if (errno == ENOTDIR || errno == ELOOP) {
        if (::unlinkat(parent, entry->d_name, 0) != 0 && errno != ENOENT) note(errno);
      } else if (errno != ENOENT) {
        note(errno);
      }
      continue;
    }
    // A refused directory is noted and left alone while its siblings are still processed.
    if (const int refused = mount_check(child, root.st_dev); refused != 0) {
      note(refused);
      ::close(child);
      continue;
    }
    DIR* dir = ::fdopendir(child);
    if (dir == nullptr) {
      note(errno);
      ::close(child);
      continue;
    }
    // The loop continues inside the child; the parent's DIR keeps its position and resumes once
    // the child is popped.
    stack.push_back({dir, entry->d_name});
  }
  if (first) return std::unexpected(*first);
  return {};
}

}  // namespace zoq
