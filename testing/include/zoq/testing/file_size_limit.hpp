// FileSizeLimit: while it lives, no file of this process can grow past
// `bytes` (RLIMIT_FSIZE, with SIGXFSZ ignored), so a write beyond it fails
// with EFBIG after its file was created: a real write failure for tests of
// what a writer reports at each step. Restores both on destruction. One at a
// time, from a test's own thread.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace zoq::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  struct sigaction signal_ {};
};

}  // namespace zoq::testing
