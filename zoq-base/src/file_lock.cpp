/*
 * Opens lock files and takes shared or exclusive flock locks on them without waiting. The lock
 * belongs to the open descriptor inside LockFile, so it lasts until that object closes it. The
 * path functions open and lock in one step, while the try_ functions lock a file the caller has
 * already opened.
 */
#include "zoq/base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "zoq/base/try.hpp"

namespace zoq {
namespace {

std::expected<void, IoError> try_lock(const LockFile& file, int operation) {
  if (!file.is_open()) return std::unexpected(IoError::from_errno(EBADF));
  while (::flock(file.fd(), operation | LOCK_NB) != 0) {
    const int code = errno;
    if (code == EINTR) continue;
    // Contention keeps the code EWOULDBLOCK but carries the kind Other, not the WouldBlock that
    // from_errno would give. Callers must tell a busy lock by its code.
    if (code == EWOULDBLOCK) return std::unexpected(IoError::from_errno_with_kind(EWOULDBLOCK, IoErrorKind::Other));
    return std::unexpected(IoError::from_errno(code));
  }
  return {};
}

// If locking fails, `file` goes out of scope and its destructor closes the descriptor.
std::expected<LockFile, IoError> open_and_lock(const std::filesystem::path& path, int operation) {
  LockFile file = ZOQ_TRY(LockFile::open(path));
  ZOQ_TRY(try_lock(file, operation));
  return file;
}

}  // namespace

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes the descriptor held so far, which gives up its lock, before taking over the other one.
// The -1 left behind keeps `other` from closing it again.
LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::expected<LockFile, IoError> LockFile::open(const std::filesystem::path& path) {
  // O_CLOEXEC at open time: another thread's posix_spawn may run before a
  // later fcntl could mark it. A link or FIFO swapped in for the lock file is
  // neither followed nor waited on.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return LockFile(fd);
}

std::expected<void, IoError> try_lock_file_exclusive(const LockFile& file) { return try_lock(file, LOCK_EX); }
std::expected<void, IoError> try_lock_file_shared(const LockFile& file) { return try_lock(file, LOCK_SH); }

std::expected<LockFile, IoError> lock_file_exclusive(const std::filesystem::path& path) {
  return open_and_lock(path, LOCK_EX);
}
std::expected<LockFile, IoError> lock_file_shared(const std::filesystem::path& path) {
  return open_and_lock(path, LOCK_SH);
}

}  // namespace zoq
