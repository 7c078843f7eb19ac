// Descriptor exhaustion on demand: while a DescriptorsExhausted lives, the
// process's soft RLIMIT_NOFILE sits at its lowest free descriptor, so every
// call that would create one (open, dup, pidfd_open, pipe) fails with EMFILE
// while the descriptors already open keep working.
//
// Process-wide: only for tests whose other threads create no descriptor
// meanwhile. Not movable; the limit comes back when it ends.
#pragma once

#include <sys/resource.h>

namespace zoq::testing {

class DescriptorsExhausted {
 public:
  DescriptorsExhausted();
  ~DescriptorsExhausted();
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace zoq::testing
