/*
 * Takes a write lease on a regular file without waiting, so that a caller learns whether anybody
 * else has it open. Both public overloads go through take_lease_at, which opens the file, asks the
 * kernel for the lease and turns to a search of /proc when the kernel answers EINVAL. An empty
 * optional means the file is in use, while an error means the question could not be answered. The
 * open descriptor moves through Taken into the FileLease, along with how the answer was found.
 */
#include "zoq/base/file_lease.hpp"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zoq/base/try.hpp"

namespace zoq {

namespace {

// The kernel announces a lease break with SIGIO, whose default action ends the process. The signal
// is ignored only if it is still at SIG_DFL, so a handler installed earlier stays in place.
void ignore_lease_break_signal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGIO, &ignore, nullptr);
    }
  });
}

// Whether a descriptor of any process other than this one's `own_fd` refers
// to the file (device, inode).
std::expected<bool, IoError> another_descriptor_open(dev_t device, ino_t inode, int own_fd) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::unexpected(IoError::last_os_error());
  const std::string self = std::to_string(::getpid());
  bool held = false;
  while (!held) {
    const dirent* process = ::readdir(proc);
    if (process == nullptr) break;
    const std::string pid = process->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fd_dir = "/proc/" + pid + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) {
      // A process that ended meanwhile holds nothing; one we may not look into might.
      if (errno != ENOENT) held = true;
      continue;
    }
    while (const dirent* fd = ::readdir(fds)) {
      const std::string name = fd->d_name;
      if (name == "." || name == "..") continue;
      if (pid == self && name == std::to_string(own_fd)) continue;
      struct stat info {};
      // stat goes through the /proc link to the open file itself, so the device and inode match
      // even after a rename. ENOENT means the descriptor was closed since readdir; any other
      // failure counts as held, because the file cannot be ruled out.
      if (::stat((fd_dir + "/" + name).c_str(), &info) != 0) {
        if (errno == ENOENT) continue;
        held = true;
        break;
      }
      if (info.st_dev == device && info.st_ino == inode) {
        held = true;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return held;
}

// With `scanned` false the kernel holds a lease on `fd`. With true there is no lease, only a scan
// that found no other holder at that time.
struct Taken {
  FileDescriptor fd;
  bool scanned;
};

// The lease of `path` below `directory_fd` (AT_FDCWD: from the working
// directory), or nullopt while another process has the file open.
std::expected<std::optional<Taken>, IoError> take_lease_at(int directory_fd, const char* path) {
  ignore_lease_break_signal();
  // O_NONBLOCK makes the open of a leased file fail at once instead of waiting for the lease to be
  // broken.
  FileDescriptor fd(::openat(directory_fd, path, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_open()) {
    // EWOULDBLOCK: the file is leased already (another holder's open would break it).
    if (errno == EWOULDBLOCK) return std::nullopt;
    return std::unexpected(IoError::last_os_error());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, "not a regular file"));
  if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) return Taken{std::move(fd), false};
  // F_WRLCK is refused with EAGAIN while the file is open through any other open file description.
  // EINVAL leads to the scan below instead.
  if (errno == EAGAIN) return std::nullopt;
  if (errno != EINVAL) return std::unexpected(IoError::last_os_error());
  auto held = another_descriptor_open(info.st_dev, info.st_ino, fd.get());
  if (!held) return std::unexpected(std::move(held.error()));
  if (*held) return std::nullopt;
  return Taken{std::move(fd), true};
}

}  // namespace

std::expected<std::optional<FileLease>, IoError> try_take_file_lease(const std::filesystem::path& path) {
  auto taken = ZOQ_TRY(take_lease_at(AT_FDCWD, path.c_str()));
  if (!taken) return std::optional<FileLease>{};
  return std::optional<FileLease>(FileLease(std::move(taken->fd), taken->scanned));
}

std::expected<std::optional<FileLease>, IoError> try_take_file_lease(const OpenDirectory& directory,
                                                                    const char* relative) {
  auto taken = ZOQ_TRY(take_lease_at(directory.descriptor(), relative));
  if (!taken) return std::optional<FileLease>{};
  return std::optional<FileLease>(FileLease(std::move(taken->fd), taken->scanned));
}

}  // namespace zoq
