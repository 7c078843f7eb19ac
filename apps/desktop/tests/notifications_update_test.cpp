/*
 * Checks which native notices reach the user and what JSON the updater reports. The notification
 * test passes a fake notifier to notify_native and changes the Lifecycle between calls, so its
 * steps depend on one another and must keep their order. The update test compares exact JSON text,
 * key order included. The last test shows a real libnotify notice and expects success or a
 * readable error, depending on the environment.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lifecycle/notifications.hpp"
#include "updater/update_state.hpp"

namespace zoq::desktop {
namespace {

class RecordingNotifier final : public Notifier {
 public:
  // While set, show fails before it records anything, so a refused notice leaves no trace in
  // shown.
  bool refuse = false;
  std::vector<std::string> shown;
  std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
    if (refuse) return std::unexpected(std::string("no notification service"));
    shown.push_back(std::string(title) + "|" + std::string(body));
    return {};
  }
};

TEST(Notifications, OnlyWhenSwitchedOnAndRefusalsNeverFail) {
  Lifecycle lifecycle;
  RecordingNotifier notifier;
  notify_native(notifier, lifecycle, "Download completed", "The selected archives have been verified.");
  EXPECT_TRUE(notifier.shown.empty());
  // A fresh Lifecycle lets nothing through; this call is what makes the same notice appear below.
  ASSERT_TRUE(lifecycle.set_preferences(false, true));
  notify_native(notifier, lifecycle, "Download completed", "The selected archives have been verified.");
  EXPECT_EQ(notifier.shown, std::vector<std::string>{"Download completed|The selected archives have been verified."});
  notifier.refuse = true;
  notify_native(notifier, lifecycle, "Download failed", "Open Maintenance to review the job.");
  lifecycle.poison_for_test();
  notifier.refuse = false;
  // The notifier accepts again here, so only the poisoned lifecycle can hold this notice back. The
  // size stays 1, from the notice shown before the refusal.
  notify_native(notifier, lifecycle, "Repair completed", "A verified replacement engine is registered.");
  EXPECT_EQ(notifier.shown.size(), 1u);
}

TEST(UpdateState, DisabledStatusAndForms) {
  EXPECT_EQ(update_status_to_json(current_update_status()).dump(),
            R"({"enabled":false,"current_version":"0.1.0","reason":"No publisher update endpoint and key were provisioned in this build."})");
  EXPECT_EQ(update_announcement_to_json(std::nullopt).dump(), "null");
  EXPECT_EQ(update_announcement_to_json("1.2.3").dump(), R"({"version":"1.2.3"})");
  // An unknown total is written as null and the key is kept.
  EXPECT_EQ(update_progress_to_json({"download", 1048576, std::nullopt}).dump(),
            R"({"phase":"download","received":1048576,"total":null})");
  EXPECT_TRUE(UpdateState().clear());
}

}  // namespace
}  // namespace zoq::desktop

#include <cstdlib>

namespace zoq::desktop {
namespace {

// Runs only on a private session bus prepared by scripts/test.d/40-notifications:
// ZOQ_NOTIFY_BUS=served (a recording notification service runs) or "empty".
TEST(LibnotifyOnSessionBus, ShowsOrReportsTheMissingService) {
  const char* mode = std::getenv("ZOQ_NOTIFY_BUS");
  if (mode == nullptr) GTEST_SKIP() << "needs a private session bus";
  auto notifier = make_libnotify_notifier();
  auto shown = notifier->show("Download completed", "The selected archives have been verified.");
  if (std::string(mode) == "served") {
    // The streamed error() is evaluated only when the expectation fails, which is when an error
    // exists to read.
    EXPECT_TRUE(shown) << shown.error();
  } else {
    ASSERT_FALSE(shown);
    EXPECT_FALSE(shown.error().empty());
  }
}

}  // namespace
}  // namespace zoq::desktop
