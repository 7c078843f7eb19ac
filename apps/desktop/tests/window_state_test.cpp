/*
 * Exercises how window geometry is saved to and read from disk, how a loaded state is corrected
 * before use, and which URIs the navigation policy lets through. The file tests work in their own
 * temporary directory, where an empty map from the loader stands for refused or absent input. The
 * geometry tests need no file or display: they pass states and monitor rectangles straight to the
 * functions that correct them. The tests share no state, so they can run in any order.
 */
#include "shell/window_state.hpp"

#include <sys/stat.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "shell/navigation_policy.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::desktop::shell {
namespace {

using zoq::testing::TempDir;
using zoq::testing::write_file;

TEST(WindowState, RoundTripsAndReplacesTheFile) {
  TempDir dir;
  const auto file = dir / kWindowStateFile;
  WindowStates states;
  states["main"] = WindowState{1300, 800, 40, 50, true, true, true, false};
  ASSERT_TRUE(save_window_states(file, states).has_value());
  EXPECT_EQ(load_window_states(file), states);
  states["main"].maximized = false;
  ASSERT_TRUE(save_window_states(file, states).has_value());
  EXPECT_EQ(load_window_states(file), states);
  // After two saves the directory must hold the state file alone, so a leftover temporary file
  // fails here. The mode is compared exactly: owner read and write, with no bit for group or
  // others.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), kWindowStateFile);
    EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

TEST(WindowState, UnreadableFilesMeanDefaults) {
  TempDir dir;
  const auto file = dir / kWindowStateFile;
  EXPECT_TRUE(load_window_states(file).empty());
  // In turn: JSON cut off mid-key, an array where an object belongs, a negative width, a width of
  // the wrong type, and an empty file.
  for (const char* text : {"{\"main\": {\"width\": 1300, \"hei", "[]", "{\"main\": {\"width\": -5, \"height\": 9}}",
                           "{\"main\": {\"width\": \"wide\", \"height\": 9}}", ""}) {
    write_file(file, text);
    EXPECT_TRUE(load_window_states(file).empty()) << text;
  }
}

TEST(WindowState, FilesThatCouldHangOrExhaustTheStartMeanDefaults) {
  TempDir dir;
  const auto file = dir / kWindowStateFile;
  const std::string valid = "{\"main\": {\"width\": 1300, \"height\": 800}}";
  ASSERT_EQ(load_window_states(dir / "f").size(), 0u);
  write_file(dir / "valid.json", valid);
  // Shows that this text loads from a regular file, so the later refusals come from the link or
  // the size and not from the content.
  ASSERT_EQ(load_window_states(dir / "valid.json").size(), 1u);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Opening a fifo for reading can block until a writer appears, and /dev/zero never ends. The
  // oversized case pads valid JSON with spaces, which JSON permits, so only its length can get it
  // refused.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"link to a fifo", [&] { std::filesystem::create_symlink(dir / "fifo", file); }},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
      {"link to a valid file", [&] { std::filesystem::create_symlink(dir / "valid.json", file); }},
      {"larger than the limit",
       [&] { write_file(file, valid + std::string(kWindowStateFileLimit, ' ')); }},
  };
  for (const auto& [name, plant] : cases) {
    // Removes a link itself and not its target, so the fifo and valid.json stay for later cases.
    // On the first pass nothing is there, which is no error.
    std::filesystem::remove(file);
    plant();
    EXPECT_TRUE(load_window_states(file).empty()) << name;
  }
}

TEST(WindowState, RestoresVisibleAndAtLeastTheMinimum) {
  WindowState saved{300, 200, std::nullopt, std::nullopt, true, false, true, false};
  // The saved 300 by 200 is raised to the minimum of 760 by 520, while the maximized flag is kept.
  const WindowState restored = restorable(saved, 760, 520);
  EXPECT_EQ(restored.width, 760);
  EXPECT_EQ(restored.height, 520);
  EXPECT_TRUE(restored.visible);
  EXPECT_TRUE(restored.maximized);
}

TEST(WindowState, APositionIsMovedOntoAMonitorThatExists) {
  // Two monitors side by side: the first spans x 0 to 1920, the second 1920 to 3200 and is 56
  // pixels shorter.
  const MonitorArea left{0, 0, 1920, 1080};
  const MonitorArea right{1920, 0, 1280, 1024};
  const std::vector<MonitorArea> two{left, right};
  struct Case {
    const char* name;
    int x, y;
    std::vector<MonitorArea> monitors;
    std::optional<int> want_x, want_y;
  };
  // The window is 1000 by 700. At x 4000 it touches neither monitor and goes to the first, where
  // 1920 - 1000 gives 920. At x 1800 it covers 120 pixels of the first and 880 of the second, so
  // it moves to the second's left edge, 1920. At y 900 it is lifted to 1080 - 700 = 380. On a
  // 600-pixel-high monitor 600 - 700 is negative, so the top edge wins with 0. Without monitors
  // the position is dropped.
  const Case cases[] = {
      {"inside the first", 100, 50, two, 100, 50},
      {"inside the second", 2000, 10, two, 2000, 10},
      {"on a monitor since unplugged", 4000, 300, two, 920, 300},
      {"far above and left", -5000, -5000, two, 0, 0},
      {"straddling, mostly on the second", 1800, 100, two, 1920, 100},
      {"hanging off the bottom", 200, 900, two, 200, 380},
      {"taller than the monitor", 10, 10, {MonitorArea{0, 0, 1024, 600}}, 10, 0},
      {"no monitors", 100, 50, {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    WindowState state{1000, 700, c.x, c.y, false, true, true, false};
    const WindowState placed = placed_on_monitors(state, c.monitors);
    EXPECT_EQ(placed.x, c.want_x) << c.name;
    EXPECT_EQ(placed.y, c.want_y) << c.name;
    EXPECT_EQ(placed.width, 1000) << c.name;
  }
  // A state that has no position must come back unchanged and not be given one.
  const WindowState unplaced{1300, 800, std::nullopt, std::nullopt, false, true, true, false};
  EXPECT_EQ(placed_on_monitors(unplaced, two), unplaced);
}

TEST(NavigationPolicy, AllowsOnlyTheApplicationsOwnPages) {
  EXPECT_EQ(app_page_uri("index.html"), "zoq-app://localhost/index.html");
  // The path, query and fragment do not affect the answer, and a host with nothing after it is
  // accepted too.
  for (const char* uri : {"zoq-app://localhost/index.html", "zoq-app://localhost/", "zoq-app://localhost",
                          "zoq-app://localhost/projects?x=1", "zoq-app://localhost#top"}) {
    EXPECT_TRUE(navigation_allowed(uri)) << uri;
  }
  // The host has to match as a whole: a prefix test would let localhost.evil through, and in
  // localhost@evil the real host is evil, with localhost only the user part. Loopback HTTP and the
  // empty string are refused as well.
  for (const char* uri : {"file:///etc/passwd", "https://example.org/", "http://127.0.0.1:1420/", "about:blank",
                          "zoq-app://localhost.evil/", "zoq-app://evil/index.html", "zoq:project/1",
                          "data:text/html,hi", "zoq-app://localhost@evil/", ""}) {
    EXPECT_FALSE(navigation_allowed(uri)) << uri;
  }
}

}  // namespace
}  // namespace zoq::desktop::shell
