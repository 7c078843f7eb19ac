// The kill harness: runs one step of the system (an installation, a download
// job, a removal) in a child process and SIGKILLs it at a named test point
// (zoq/base/test_point.hpp), so that a test can reopen what the child left
// behind (the database, the trees, the cache) and run the next step.
//
// The child is usually the test binary itself, filtered to a child test that
// calls `install_kill_point_hook` first and then does the step. The parent
// names the point as "<point>" or "<point>:<subject>" (the first time it is
// reached with that subject), optionally "@<n>" for the n-th time.
//
// Example:
//   auto killed = testing::run_until_killed_at(
//       {"/proc/self/exe", "--gtest_filter=InstallChild.*"}, "install.tree-published", {"HOME_FOR_CHILD=..."});
//   ASSERT_TRUE(killed.reached) << killed.describe();
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "zoq/testing/child.hpp"

namespace zoq::testing {

struct KillResult {
  bool reached = false;  // killed at the point
  int status = 0;        // the wait status when the child ended by itself first
  std::string describe() const;
};

// Starts `argv` with ZOQ_KILL_POINT and a marker path in the environment
// (plus `extra_env`), waits at most `limit` for the child to reach the point,
// kills it with SIGKILL and reaps it. A child that ends first, or outlives the
// limit (then killed too), is reported as not reached.
KillResult run_until_killed_at(const std::vector<std::string>& argv, const std::string& point,
                               const std::vector<std::string>& extra_env = {},
                               std::chrono::milliseconds limit = scaled_limit(kChildWaitOnEightCores));

// Child side: when ZOQ_KILL_POINT is set, installs the test-point hook that
// writes the marker and then blocks its thread until the parent's SIGKILL,
// and returns true. Without it, installs nothing and returns false.
bool install_kill_point_hook();

}  // namespace zoq::testing
