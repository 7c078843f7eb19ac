#include "zoq/testing/thread_exhaustion.hpp"

#include <cstddef>
#include <stdexcept>

namespace zoq::testing {

ThreadsExhausted::ThreadsExhausted() {
  if (::pthread_getattr_default_np(&saved_) != 0) throw std::runtime_error("pthread_getattr_default_np failed");
  pthread_attr_t huge;
  ::pthread_attr_init(&huge);
  // 1 PiB: no stack cached for a smaller size fits, and no mapping that large can be made.
  const int set = ::pthread_attr_setstacksize(&huge, std::size_t{1} << 50);
  const int installed = set == 0 ? ::pthread_setattr_default_np(&huge) : set;
  ::pthread_attr_destroy(&huge);
  if (installed != 0) {
    ::pthread_attr_destroy(&saved_);
    throw std::runtime_error("pthread_setattr_default_np failed");
  }
}

ThreadsExhausted::~ThreadsExhausted() {
  ::pthread_setattr_default_np(&saved_);
  ::pthread_attr_destroy(&saved_);
}

}  // namespace zoq::testing
