/*
 * Caps the size of files this process may write, and restores the former limit and signal action
 * afterwards.
 */
#include "zoq/testing/file_size_limit.hpp"

#include <stdexcept>

namespace zoq::testing {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  struct sigaction ignore {};
  // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of killing the
  // process.
  ignore.sa_handler = SIG_IGN;
  if (::sigaction(SIGXFSZ, &ignore, &signal_) != 0 || ::getrlimit(RLIMIT_FSIZE, &previous_) != 0)
    throw std::runtime_error("cannot limit file sizes");
  rlimit limited = previous_;
  limited.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) throw std::runtime_error("cannot limit file sizes");
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &previous_);
  ::sigaction(SIGXFSZ, &signal_, nullptr);
}

}  // namespace zoq::testing
