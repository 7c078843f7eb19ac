/*
 * Tells what kind of node a path names and walks directory trees, entering only nodes found to be
 * plain directories. status_at does the classifying for inspect_node, OpenDirectory::inspect and
 * the walk; they give it the parent's device, because a directory on a different device counts as
 * a mount point. The walk keeps the root open throughout and opens each deeper directory by its
 * path relative to that root.
 */
#include "zoq/base/directory_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/try.hpp"

namespace zoq {
namespace {

struct NodeStatus {
  NodeKind kind;
  dev_t device;
};

dev_t device_of(const struct statx& status) { return makedev(status.stx_dev_major, status.stx_dev_minor); }

// The attribute means something only if the mask says that it was reported. It also reveals a bind
// mount within one file system, where parent and child have the same device number.
bool is_mount_root(const struct statx& status) {
  return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// The kind of `name` in `directory_fd`; `parent_device` decides mount points.
std::expected<std::optional<NodeStatus>, IoError> status_at(int directory_fd, const char* name,
                                                           std::optional<dev_t> parent_device) {
  struct statx status{};
  // Neither a link nor an automount point is followed or triggered: the node itself is examined.
  if (::statx(directory_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &status) != 0) {
    // ENOTDIR means that something on the way is not a directory, so the node cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return std::unexpected(IoError::last_os_error());
  }
  const mode_t type = status.stx_mode & S_IFMT;
  NodeKind kind = NodeKind::Other;
  if (type == S_IFREG) kind = NodeKind::Regular;
  if (type == S_IFLNK) kind = NodeKind::Link;
  if (type == S_IFDIR) {
    kind = NodeKind::Directory;
    if (is_mount_root(status) || (parent_device && *parent_device != device_of(status))) kind = NodeKind::MountPoint;
  }
  return NodeStatus{kind, device_of(status)};
}

std::expected<dev_t, IoError> device_of_fd(int fd) {
  struct statx status{};
  // The empty name with AT_EMPTY_PATH asks about fd itself, so the answer fits the opened
  // directory even if its path now names something else.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &status) != 0) return std::unexpected(IoError::last_os_error());
  return device_of(status);
}

// Opens a directory below `root_fd` by a relative path that may not pass
// through a link or a mount point on the way.
int open_beneath(int root_fd, const std::string& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // O_NOFOLLOW looks only at the last component; these flags cover each one on the way.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
  const long fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
  // Only a kernel without openat2 goes on to the plain openat. Any other failure, such as ELOOP
  // for a link, is returned with errno intact for the caller.
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  return ::openat(root_fd, relative.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::expected<FileDescriptor, IoError> open_directory(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return FileDescriptor(fd);
}

// The names of the open directory `fd` (read through a duplicate, so `fd`
// stays usable for the status and unlink calls).
std::expected<std::vector<std::string>, IoError> names_of(int fd) {
  // A duplicate shares its read position with fd, hence the rewind below: without it, a directory
  // already read through fd would seem empty.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(IoError::last_os_error());
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    IoError error = IoError::last_os_error();
    ::close(copy);
    return std::unexpected(std::move(error));
  }
  ::rewinddir(listing);
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // Null ended the loop for the end and for a failure alike; errno decides which, and is saved
  // before closedir can change it.
  const int code = errno;
  ::closedir(listing);
  if (code != 0) return std::unexpected(IoError::from_errno(code));
  return names;
}

}  // namespace

std::expected<std::optional<NodeKind>, IoError> inspect_node(const std::filesystem::path& path) {
  std::optional<dev_t> parent_device;
  // A bare name such as "data" has an empty parent path, which stands for the working directory.
  const std::filesystem::path parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  struct statx parent_status{};
  // Links are followed here, as the node lives in whatever directory the parent path leads to. If
  // the call fails, the device stays unset and only the mount attribute can reveal a mount point.
  if (::statx(AT_FDCWD, parent.c_str(), AT_NO_AUTOMOUNT, STATX_TYPE, &parent_status) == 0)
    parent_device = device_of(parent_status);
  const auto status = ZOQ_TRY(status_at(AT_FDCWD, path.c_str(), parent_device));
  if (!status) return std::nullopt;
  return status->kind;
}

std::expected<OpenDirectory, IoError> OpenDirectory::open(const std::filesystem::path& path) {
  FileDescriptor fd = ZOQ_TRY(open_directory(path));
  const dev_t device = ZOQ_TRY(device_of_fd(fd.get()));
  return OpenDirectory(std::move(fd), device);
}

std::expected<OpenDirectory, IoError> OpenDirectory::open_below(const char* relative) const {
  const int fd = ::openat(fd_.get(), relative, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  FileDescriptor below(fd);
  // Read anew and not taken over from this directory, as the one below may be on another device.
  const dev_t device = ZOQ_TRY(device_of_fd(below.get()));
  return OpenDirectory(std::move(below), device);
}

std::expected<FileDescriptor, IoError> OpenDirectory::open_file_for_reading(const char* relative,
                                                                            LinkRule links) const {
  return open_regular_file_for_reading_at(fd_.get(), relative, links);
}

std::expected<std::optional<OpenDirectory::Node>, IoError> OpenDirectory::inspect(const char* relative,
                                                                                  std::uint64_t parent_device) const {
  // parent_device has to be that of the directory directly holding the node: for "a/b" that is the
  // device of "a", not of this directory.
  const auto status = ZOQ_TRY(status_at(fd_.get(), relative, static_cast<dev_t>(parent_device)));
  if (!status) return std::nullopt;
  return Node{status->kind, static_cast<std::uint64_t>(status->device)};
}

std::expected<void, IoError> walk_directory_tree(
    const std::filesystem::path& root, const std::function<bool(std::string_view relative, NodeKind kind)>& visit) {
  FileDescriptor root_fd = ZOQ_TRY(open_directory(root));
  // The empty string stands for the root. Taking paths from the back gives this order: if the root
  // lists directories a and b, both are visited first, then what is in b, then what is in a.
  std::vector<std::string> pending{std::string()};
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    FileDescriptor directory;
    if (relative.empty()) {
      // A duplicate, because directory closes its descriptor after each round while root_fd is
      // needed for later ones.
      directory = FileDescriptor(::fcntl(root_fd.get(), F_DUPFD_CLOEXEC, 0));
    } else {
      directory = FileDescriptor(open_beneath(root_fd.get(), relative));
    }
    // A directory that was removed after its visit ends the walk with an error, unlike an entry
    // that vanishes before its visit, which is skipped.
    if (!directory.is_open()) return std::unexpected(IoError::last_os_error());
    const dev_t device = ZOQ_TRY(device_of_fd(directory.get()));
    const auto names = ZOQ_TRY(names_of(directory.get()));
    for (const std::string& name : names) {
      const auto status = ZOQ_TRY(status_at(directory.get(), name.c_str(), device));
      if (!status) continue;  // removed since the listing
      std::string path = relative.empty() ? name : relative + "/" + name;
      // Returning false stops the whole walk, not just this branch, and counts as success.
      if (!visit(path, status->kind)) return {};
      // Mount points and links are reported to visit but not entered. The path is moved only now
      // that visit is done with it.
      if (status->kind == NodeKind::Directory) pending.push_back(std::move(path));
    }
  }
  return {};
}

}  // namespace zoq
