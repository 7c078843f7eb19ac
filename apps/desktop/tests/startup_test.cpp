/*
 * Starts the launcher as a child process in a LauncherHome and checks its exit status and stderr
 * when startup cannot get as far as a usable log file. Each child writes stderr to a file in that
 * home, and the file is read after wait() has returned. The failed context build is checked inside
 * the test process instead, by handing build_context_on_thread a builder that throws.
 */
#include "startup.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app_config.hpp"
#include "launcher_process.hpp"
#include "shell/asset_table.hpp"
#include "zoq/core/logging.hpp"

namespace zoq::desktop {
namespace {

using testing::LauncherHome;
using testing::LauncherProcess;

TEST(Startup, FailedDirectoryResolutionExitsOneWithoutALog) {
  LauncherHome home;
  const auto stderr_file = home.dir / "stderr";
  // No XDG base and no usable HOME: the directories cannot be resolved.
  auto environment = home.environment({"HOME=relative/home"});
  // Any XDG_ entry left in the list could supply a base directory, and the relative HOME would no
  // longer decide the outcome.
  std::erase_if(environment, [](const std::string& e) { return e.starts_with("XDG_"); });
  LauncherProcess launcher({}, environment, stderr_file);
  ASSERT_TRUE(launcher.started());
  EXPECT_EQ(launcher.wait(), 1);
  EXPECT_TRUE(zoq::testing::read_file(stderr_file).starts_with("Error: ")) << zoq::testing::read_file(stderr_file);
  EXPECT_FALSE(std::filesystem::exists(home.logs()));
}

TEST(Startup, AFailedContextBuildIsAOneLineNoticeAndStatus101) {
  const ContextBuilder throwing = [](const shell::AssetTable&) -> ApplicationContext {
    throw std::runtime_error("icon table\ncorrupt");
  };
  const auto failed = build_context_on_thread(shell::embedded_asset_table(), throwing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ContextFailure::Kind::BuildFailed);
  // The newline in the thrown text comes back as a space, which keeps the notice on one line.
  EXPECT_EQ(failed.error().text, "failed to create the generated context: icon table corrupt");
  EXPECT_EQ(exit_status_of(failed.error()), 101);
  // The status follows the kind: a failed build gives 101, a thread that could not be created
  // gives 1.
  EXPECT_EQ(exit_status_of({ContextFailure::Kind::ThreadNotCreated, "unable to create thread with 8MiB stack"}), 1);
}

TEST(Startup, AFifoOrLinkAtTodaysLogFileIsAClearErrorNotAHang) {
  for (const bool link : {false, true}) {
    LauncherHome home;
    const auto stderr_file = home.dir / "stderr";
    std::filesystem::create_directories(home.logs());
    // The obstacle has to sit at the exact path the launcher opens, "launcher." plus the UTC date,
    // or startup would not meet it.
    const auto today = home.logs() / ("launcher." + core::utc_date(std::chrono::system_clock::now()));
    if (link) {
      zoq::testing::write_file(home.dir / "elsewhere", "");
      std::filesystem::create_symlink(home.dir / "elsewhere", today);
    } else {
      ASSERT_EQ(::mkfifo(today.c_str(), 0600), 0);
    }
    LauncherProcess launcher({}, home.environment(), stderr_file);
    ASSERT_TRUE(launcher.started());
    // A plain open of a FIFO for writing blocks until a reader appears, so the bounded wait turns
    // such a hang into a test failure.
    EXPECT_EQ(launcher.wait(zoq::testing::scaled_limit(std::chrono::seconds(20))), 1) << link;
    const std::string text = zoq::testing::read_file(stderr_file);
    EXPECT_EQ(text, link ? "Error: failed to create log file: Too many levels of symbolic links (os error 40)\n"
                         : "Error: failed to create log file: not a regular file\n");
    if (link) {
      // The link's target is still empty, so nothing was written through the link.
      EXPECT_EQ(zoq::testing::read_file(home.dir / "elsewhere"), "");
    }
  }
}

}  // namespace
}  // namespace zoq::desktop
