#include "zoq/testing/permission_checks.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace zoq::testing {

namespace {

constexpr std::uint32_t kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// The calling thread's capabilities; the two overrides lie in the first word.
struct Capabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

Capabilities current() {
  Capabilities caps;
  if (::syscall(SYS_capget, &caps.header, caps.data) != 0) throw std::runtime_error("capget failed");
  return caps;
}

void set(Capabilities& caps) {
  if (::syscall(SYS_capset, &caps.header, caps.data) != 0) throw std::runtime_error("capset failed");
}

}  // namespace

PermissionChecksApply::PermissionChecksApply() {
  Capabilities caps = current();
  saved_effective_ = caps.data[0].effective & kOverrides;
  caps.data[0].effective &= ~kOverrides;
  set(caps);
}

PermissionChecksApply::~PermissionChecksApply() {
  Capabilities caps = current();
  caps.data[0].effective |= saved_effective_;
  try {
    set(caps);
  } catch (const std::runtime_error&) {
    // A destructor cannot report it; the thread keeps fewer rights than before.
  }
}

}  // namespace zoq::testing
