/*
 * Feeds menu ids and icon events to the tray handlers and checks what reaches a recording shell,
 * the lifecycle and the activation inbox. Page items queue a request in the inbox and show the
 * window, while quit reaches the shell's exit only when the lifecycle has no operation open.
 * Further tests cover the icon image written to disk and the detection of a status notifier host,
 * which is skipped unless the environment selects a mode.
 */
#include "tray/tray_menu.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "zoq/testing/temp_dir.hpp"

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
  // There is no Notifier here to return a reference to, so a handler that asks for one ends the
  // test program.
  Notifier& notifier() override { std::abort(); }
};

TEST(TrayMenu, ItemsQueueLinksShowTheWindowAndQuitThroughTheLifecycle) {
  RecordingShell shell;
  Lifecycle lifecycle;
  ActivationInbox inbox;
  // Sent twice before the inbox is read, so the second request meets an identical one still
  // waiting: the window is shown both times, but one request is queued.
  handle_tray_menu_event("launcher-engine", shell, lifecycle, inbox);
  handle_tray_menu_event("launcher-engine", shell, lifecycle, inbox);
  EXPECT_EQ(shell.shown, 2);
  EXPECT_EQ(activation_request_json(*inbox.next()).dump(),
            R"({"id":1,"destination":{"kind":"workspace","page":"Engine"}})");
  EXPECT_TRUE(*inbox.acknowledge(1));
  EXPECT_FALSE(*inbox.next());  // the second choice was a duplicate

  handle_tray_menu_event("launcher-maintenance", shell, lifecycle, inbox);
  // The id is 2 and not 3, so the dropped duplicate used up no id.
  EXPECT_EQ(activation_request_json(*inbox.next()).dump(),
            R"({"id":2,"destination":{"kind":"workspace","page":"Settings"}})");

  handle_tray_menu_event("Launcher-show", shell, lifecycle, inbox);  // ids match exactly
  // Still 3, two from the engine item and one from maintenance, so the unknown id showed nothing.
  EXPECT_EQ(shell.shown, 3);

  {
    // The block limits the operation's life. While busy is held, quit exits nothing, shows the
    // window and leaves a notice; after the block the same id exits with code 0.
    auto busy = *lifecycle.open_operation("Install engine");
    handle_tray_menu_event("launcher-quit", shell, lifecycle, inbox);
    EXPECT_TRUE(shell.exits.empty());
    EXPECT_EQ(shell.shown, 4);
    EXPECT_TRUE(lifecycle.status_snapshot()->notice);
  }
  handle_tray_menu_event("launcher-quit", shell, lifecycle, inbox);
  EXPECT_EQ(shell.exits, std::vector<int>{0});
}

TEST(TrayIcon, OnlyALeftButtonReleaseShowsTheWindow) {
  RecordingShell shell;
  using K = TrayIconEventKind;
  using B = TrayMouseButton;
  using S = TrayButtonState;
  // A press and release arrive as Down and then Up, so reacting to Up alone shows the window once
  // per click.
  const std::pair<TrayIconEvent, int> cases[] = {
      {{K::Click, B::Left, S::Up}, 1},      {{K::Click, B::Left, S::Down}, 0},
      {{K::Click, B::Right, S::Up}, 0},     {{K::Click, B::Middle, S::Up}, 0},
      {{K::DoubleClick, B::Left, S::Up}, 0}, {{K::Enter}, 0}, {{K::Move}, 0}, {{K::Leave}, 0},
  };
  for (const auto& [event, shows] : cases) {
    shell.shown = 0;
    handle_tray_icon_event(event, shell);
    EXPECT_EQ(shell.shown, shows) << static_cast<int>(event.kind) << static_cast<int>(event.button);
  }
}

TEST(TrayIcon, FileIsNamedByItsContentWrittenPrivatelyAndReplacesOlderImages) {
  zoq::testing::TempDir dir;
  const auto icons = dir / "tray";
  auto first = write_tray_icon(icons, "png one");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->directory, icons);
  // The name is the prefix plus 16 characters that depend on the image bytes: the same image gives
  // the same name again below, another image a new one.
  ASSERT_EQ(first->name.size(), std::string("zoq-launcher-").size() + 16);
  EXPECT_TRUE(first->name.starts_with("zoq-launcher-"));
  const auto file = icons / (first->name + ".png");
  EXPECT_EQ(zoq::testing::read_file(file), "png one");
  struct stat info {};
  ASSERT_EQ(::stat(icons.c_str(), &info), 0);
  // The mask drops the file type from st_mode and keeps the permission, setuid, setgid and sticky
  // bits.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  EXPECT_EQ(write_tray_icon(icons, "png one")->name, first->name);
  // This name lacks the dash and the 16 characters, so the removal of older images must pass it
  // over.
  zoq::testing::write_file(icons / "zoq-launcher.png", "unrelated");
  auto second = write_tray_icon(icons, "png two");
  ASSERT_TRUE(second);
  EXPECT_NE(second->name, first->name);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(zoq::testing::read_file(icons / (second->name + ".png")), "png two");
  EXPECT_TRUE(std::filesystem::exists(icons / "zoq-launcher.png"));
  // The two entries are the second image and the unrelated file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(icons)) ++entries;
  EXPECT_EQ(entries, 2u);  // no temporary file is left

  zoq::testing::write_file(dir / "plain", "x");
  // A plain file occupies the directory's path, so the directory cannot be made and the call
  // returns an error.
  EXPECT_FALSE(write_tray_icon(dir / "plain", "png"));
}

// scripts/test.d/45-tray runs this on private session buses, with and
// without a status-notifier watcher (ZOQ_TRAY_BUS=host or empty).
TEST(TrayReadiness, FollowsTheStatusNotifierHost) {
  const char* mode = std::getenv("ZOQ_TRAY_BUS");
  if (mode == nullptr) GTEST_SKIP() << "needs a private session bus";
  auto available = status_notifier_host_available();
  // The error text is read only when there is one, because error() must not be called on an
  // expected that holds a value.
  EXPECT_EQ(available.has_value(), std::string(mode) == "host") << (available ? "" : available.error());
}

}  // namespace
}  // namespace zoq::desktop
