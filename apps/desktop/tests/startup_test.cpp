#include "startup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "launcher_process.hpp"

namespace zoq::desktop {
namespace {

using testing::LauncherHome;
using testing::LauncherProcess;

TEST(Startup, FailedDirectoryResolutionExitsOneWithoutALog) {
  LauncherHome home;
  const auto stderr_file = home.dir / "stderr";
  // No XDG base and no usable HOME: the directories cannot be resolved.
  auto environment = home.environment({"HOME=relative/home"});
  std::erase_if(environment, [](const std::string& e) { return e.starts_with("XDG_"); });
  LauncherProcess launcher({}, environment, stderr_file);
  ASSERT_TRUE(launcher.started());
  EXPECT_EQ(launcher.wait(), 1);
  EXPECT_TRUE(zoq::testing::read_file(stderr_file).starts_with("Error: ")) << zoq::testing::read_file(stderr_file);
  EXPECT_FALSE(std::filesystem::exists(home.logs()));
}

}  // namespace
}  // namespace zoq::desktop
