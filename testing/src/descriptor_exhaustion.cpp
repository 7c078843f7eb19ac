/*
 * Makes each new open fail by lowering the soft descriptor limit, and restores it on destruction.
 * Descriptors already open keep working.
 */
#include "zoq/testing/descriptor_exhaustion.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace zoq::testing {

DescriptorsExhausted::DescriptorsExhausted() {
  if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
  // open returns the lowest free number, so all below it are taken: with 0 to 4 open it yields 5,
  // and a limit of 5 leaves none to give.
  const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (lowest_free < 0) throw std::runtime_error("no descriptor is free");
  ::close(lowest_free);
  rlimit lowered = saved_;
  lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
  if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
}

DescriptorsExhausted::~DescriptorsExhausted() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

}  // namespace zoq::testing
