// Non-waiting whole-file locks on small lock files.
//
// A `LockFile` is an open descriptor of a lock file (read-write, created when
// missing, never truncated, close-on-exec so no spawned program inherits it).
// The lock is a `flock` on that descriptor: it belongs to the open file
// description, so two handles of one file conflict even inside one process,
// and the end of the process releases it. Handles are move-only and never
// duplicated, because a duplicate would keep the lock alive. There is no
// unlock: closing the handle (destroying it) releases the lock.
//
// A held lock is the IoError of EWOULDBLOCK with kind `Other` (classified io,
// not busy). Nothing here waits.
//
// Thread safety: a handle is owned by one value at a time; the functions are
// safe to call from any thread.
#pragma once

#include <expected>
#include <filesystem>

#include "zoq/base/io_error.hpp"

namespace zoq {

class LockFile {
 public:
  LockFile() = default;
  ~LockFile();
  LockFile(LockFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Opens (creating when missing, never truncating) the lock file at `path`.
  static std::expected<LockFile, IoError> open(const std::filesystem::path& path);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Takes the exclusive lock at once or fails with the held-lock error. Lock a
// handle once only: flock converts an existing lock, and a failed conversion
// leaves none.
std::expected<void, IoError> try_lock_file_exclusive(const LockFile& file);
// Takes a shared lock at once (any number of shared holders) or fails while an
// exclusive lock is held.
std::expected<void, IoError> try_lock_file_shared(const LockFile& file);

// Opens `path` and takes the exclusive (or shared) lock; the returned handle
// holds it. A failed attempt closes its handle.
std::expected<LockFile, IoError> lock_file_exclusive(const std::filesystem::path& path);
std::expected<LockFile, IoError> lock_file_shared(const std::filesystem::path& path);

}  // namespace zoq
