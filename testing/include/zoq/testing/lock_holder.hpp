// A file lock held by another process: a small python3 child opens the file
// itself (a forked copy would share this process's lock) and takes a flock,
// exclusive or shared, then holds it until the holder is destroyed.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace zoq::testing {

class LockHolder {
 public:
  // Returns once the child holds the lock (the file and its parent directory
  // are created when missing). Throws when the child cannot take it.
  LockHolder(const std::filesystem::path& lock_file, bool exclusive);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
};

}  // namespace zoq::testing
