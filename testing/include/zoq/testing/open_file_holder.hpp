// A file held open by another process, as an engine host holds an object's
// lease file: a small python3 child opens the file with a plain open and keeps
// it open until the holder is destroyed.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace zoq::testing {

class OpenFileHolder {
 public:
  // Returns once the child has the file open. Throws when it never opens it.
  explicit OpenFileHolder(const std::filesystem::path& file);
  ~OpenFileHolder();
  OpenFileHolder(const OpenFileHolder&) = delete;
  OpenFileHolder& operator=(const OpenFileHolder&) = delete;

  pid_t pid() const { return pid_; }
  // Closes the child's standard input and reaps it; its exit status.
  int finish();

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
};

}  // namespace zoq::testing
