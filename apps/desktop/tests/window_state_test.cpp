#include "shell/window_state.hpp"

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
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST(WindowState, UnreadableFilesMeanDefaults) {
  TempDir dir;
  const auto file = dir / kWindowStateFile;
  EXPECT_TRUE(load_window_states(file).empty());
  for (const char* text : {"{\"main\": {\"width\": 1300, \"hei", "[]", "{\"main\": {\"width\": -5, \"height\": 9}}",
                           "{\"main\": {\"width\": \"wide\", \"height\": 9}}", ""}) {
    write_file(file, text);
    EXPECT_TRUE(load_window_states(file).empty()) << text;
  }
}

TEST(WindowState, RestoresVisibleAndAtLeastTheMinimum) {
  WindowState saved{300, 200, std::nullopt, std::nullopt, true, false, true, false};
  const WindowState restored = restorable(saved, 760, 520);
  EXPECT_EQ(restored.width, 760);
  EXPECT_EQ(restored.height, 520);
  EXPECT_TRUE(restored.visible);
  EXPECT_TRUE(restored.maximized);
}

TEST(NavigationPolicy, AllowsOnlyTheApplicationsOwnPages) {
  EXPECT_EQ(app_page_uri("index.html"), "zoq-app://localhost/index.html");
  for (const char* uri : {"zoq-app://localhost/index.html", "zoq-app://localhost/", "zoq-app://localhost",
                          "zoq-app://localhost/projects?x=1", "zoq-app://localhost#top"}) {
    EXPECT_TRUE(navigation_allowed(uri)) << uri;
  }
  for (const char* uri : {"file:///etc/passwd", "https://example.org/", "http://127.0.0.1:1420/", "about:blank",
                          "zoq-app://localhost.evil/", "zoq-app://evil/index.html", "zoq:project/1",
                          "data:text/html,hi", "zoq-app://localhost@evil/", ""}) {
    EXPECT_FALSE(navigation_allowed(uri)) << uri;
  }
}

}  // namespace
}  // namespace zoq::desktop::shell
