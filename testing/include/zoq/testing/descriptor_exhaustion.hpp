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

// Why a test that lowers the limit is skipped, or null where it can run. A
// sanitizer's runtime opens descriptors of its own while the program runs (a
// pipe to probe memory before it reads a vtable, its report's files): with
// none left it reports faults that are not there ("invalid vptr").
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr const char* kDescriptorExhaustionSkipped =
    "a sanitizer build: with no descriptor left its runtime cannot open the pipe it probes memory with";
#else
inline constexpr const char* kDescriptorExhaustionSkipped = nullptr;
#endif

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
