/*
 * Reruns a gtest test in new user and mount namespaces by starting the current test binary again
 * under unshare, filtered to that test. The copy knows itself by an environment variable, and a
 * failed mount makes it exit with a code that the parent turns into a skip.
 */
#include "zoq/testing/mount_namespace.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "zoq/testing/child.hpp"

namespace zoq::testing {

namespace {
constexpr const char* kRoleVariable = "ZOQ_TEST_MOUNT_ROLE";
constexpr int kUnavailable = 77;

int wait_for(const SpawnedChild& child) {
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return status;
}
}  // namespace

bool in_mount_namespace() { return std::getenv(kRoleVariable) != nullptr; }

void expect_passes_in_mount_namespace(const std::string& test) {
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  // Trying the same unshare options on /bin/true first lets a refusal become a skip instead of a
  // test failure.
  const int probe = wait_for(spawn_child({"/usr/bin/unshare", "-rm", "/bin/true"}));
  if (!WIFEXITED(probe) || WEXITSTATUS(probe) != 0) GTEST_SKIP() << "user namespaces are refused here";
  // The link is resolved here because unshare, given /proc/self/exe itself, would find its own
  // binary there.
  const auto child = spawn_child({"/usr/bin/unshare", "-rm", std::filesystem::read_symlink("/proc/self/exe").native(),
                                  "--gtest_filter=" + test},
                                 {fmt::format("{}=1", kRoleVariable)});
  const int status = wait_for(child);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  if (WEXITSTATUS(status) == kUnavailable) GTEST_SKIP() << "mount namespaces are not available here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy in the mount namespace failed (its output is above)";
}

void mount_tmpfs(const std::filesystem::path& at) {
  // _Exit ends the copy at once, so gtest cannot replace the status with its own result.
  if (::mount("none", at.c_str(), "tmpfs", 0, nullptr) != 0) std::_Exit(kUnavailable);
}

void bind_mount(const std::filesystem::path& source, const std::filesystem::path& at) {
  if (::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) std::_Exit(kUnavailable);
}

// MNT_DETACH takes the mount out of the tree even while files on it are still open.
void unmount(const std::filesystem::path& at) { ::umount2(at.c_str(), MNT_DETACH); }

}  // namespace zoq::testing
