#include "tray/tray_menu.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zoq::desktop {
namespace {

class RecordingShell final : public AppHandle {
 public:
  int shown = 0;
  std::vector<int> exits;
  bool has_main_window() override { return true; }
  std::expected<void, std::string> hide_main_window() override { return {}; }
  void show_main_window() override { ++shown; }
  void request_exit(int code) override { exits.push_back(code); }
  Notifier& notifier() override { std::abort(); }
};

TEST(TrayMenu, ItemsQueueLinksShowTheWindowAndQuitThroughTheLifecycle) {
  RecordingShell shell;
  Lifecycle lifecycle;
  ActivationInbox inbox;
  handle_tray_menu_event("launcher-engine", shell, lifecycle, inbox);
  handle_tray_menu_event("launcher-engine", shell, lifecycle, inbox);
  EXPECT_EQ(shell.shown, 2);
  EXPECT_EQ(activation_request_json(*inbox.next()).dump(),
            R"({"id":1,"destination":{"kind":"workspace","page":"Engine"}})");
  EXPECT_TRUE(*inbox.acknowledge(1));
  EXPECT_FALSE(*inbox.next());  // the second choice was a duplicate

  handle_tray_menu_event("launcher-maintenance", shell, lifecycle, inbox);
  EXPECT_EQ(activation_request_json(*inbox.next()).dump(),
            R"({"id":2,"destination":{"kind":"workspace","page":"Settings"}})");

  handle_tray_menu_event("Launcher-show", shell, lifecycle, inbox);  // ids match exactly
  EXPECT_EQ(shell.shown, 3);

  {
    auto busy = *lifecycle.open_operation("Install engine");
    handle_tray_menu_event("launcher-quit", shell, lifecycle, inbox);
    EXPECT_TRUE(shell.exits.empty());
    EXPECT_EQ(shell.shown, 4);
    EXPECT_TRUE(lifecycle.status_snapshot()->notice);
  }
  handle_tray_menu_event("launcher-quit", shell, lifecycle, inbox);
  EXPECT_EQ(shell.exits, std::vector<int>{0});
}

// scripts/test.d/45-tray runs this on private session buses, with and
// without a status-notifier watcher (ZOQ_TRAY_BUS=host or empty).
TEST(TrayReadiness, FollowsTheStatusNotifierHost) {
  const char* mode = std::getenv("ZOQ_TRAY_BUS");
  if (mode == nullptr) GTEST_SKIP() << "needs a private session bus";
  auto available = status_notifier_host_available();
  EXPECT_EQ(available.has_value(), std::string(mode) == "host") << (available ? "" : available.error());
}

}  // namespace
}  // namespace zoq::desktop
