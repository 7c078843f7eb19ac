// PermissionChecksApply: while one lives, file permission bits bind the
// calling thread even when the tests run as root, so that a directory without
// search permission really refuses it. It lowers CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH from the thread's effective capabilities (they stay
// permitted) and raises them again when it ends; a thread without them has
// nothing to lower. Capabilities are per thread: other threads keep theirs.
#pragma once

#include <cstdint>

namespace zoq::testing {

class PermissionChecksApply {
 public:
  PermissionChecksApply();
  ~PermissionChecksApply();
  PermissionChecksApply(const PermissionChecksApply&) = delete;
  PermissionChecksApply& operator=(const PermissionChecksApply&) = delete;

 private:
  std::uint32_t saved_effective_ = 0;
};

}  // namespace zoq::testing
