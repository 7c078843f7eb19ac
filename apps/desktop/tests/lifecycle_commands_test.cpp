/*
 * Drives the lifecycle, activation, cancel and update commands through the real dispatcher and
 * compares the exact JSON each one answers. The fixture shares its state objects with the
 * dispatcher through SharedStates, so a test can change the tray, the window or a running
 * operation directly and then see what the next command makes of it. Answers are collected in a
 * log that each call waits on. The last test leaves the dispatcher out and calls the close and
 * exit rules on a FakeApp.
 */
#include "commands/lifecycle_commands.hpp"
#include "commands/updater_commands.hpp"

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "dispatch_harness.hpp"
#include "fake_app.hpp"
#include "lifecycle/quit_rules.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;

class LifecycleCommands : public ::testing::Test {
 protected:
  // The states must be filled in before the first command is dispatched. The application is a mere
  // placeholder, while the other states are real objects that the tests also hold.
  LifecycleCommands() : dispatcher_(command_table(), states_, pool_) {
    states_.set_application(placeholder_state<core::ApplicationState>());
    states_.set_lifecycle(lifecycle_);
    states_.set_update_state(std::make_shared<UpdateState>());
    states_.set_distribution_state(cancel_);
    states_.set_inbox(inbox_);
    states_.set_app(app_);
  }
  // Members are destroyed in reverse order, so pool_, declared first, would go last. Joining here
  // ends its work while the states and the dispatcher still exist.
  ~LifecycleCommands() override { pool_.join(); }

  // The log keeps growing during a test, so the call waits for one answer more than there were
  // before and returns the last. This holds only while one command is outstanding at a time.
  std::pair<bool, std::string> call(const std::string& name, json payload) {
    const std::size_t before = log_->snapshot().size();
    EXPECT_TRUE(dispatcher_.dispatch_command(make_request(name, std::move(payload), log_)));
    auto answers = log_->wait_for(before + 1);
    return {answers.back().ok, answers.back().json};
  }
  // nlohmann::json writes keys in sorted order, so "code" precedes "message" and the text can be
  // compared as a whole.
  static std::string error(const char* code, std::string_view message) {
    return json{{"code", code}, {"message", message}}.dump();
  }

  asio::thread_pool pool_{2};
  SharedStates states_;
  std::shared_ptr<Lifecycle> lifecycle_ = std::make_shared<Lifecycle>();
  std::shared_ptr<DistributionCancelState> cancel_ = std::make_shared<DistributionCancelState>();
  std::shared_ptr<ActivationInbox> inbox_ = std::make_shared<ActivationInbox>();
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  Dispatcher dispatcher_;
  std::shared_ptr<AnswerLog> log_ = std::make_shared<AnswerLog>();
};

TEST_F(LifecycleCommands, PreferencesHideAndQuit) {
  using P = std::pair<bool, std::string>;
  EXPECT_EQ(call("lifecycle_preferences", {{"closeToTray", true}, {"notifications", true}}),
            P(false, error("lifecycle", "The system tray is unavailable")));
  EXPECT_EQ(call("lifecycle_preferences", {{"closeToTray", false}, {"notifications", true}}),
            P(true, R"({"active":[],"tray_ready":false,"close_to_tray":false,"notifications":true,"notice":null})"));
  EXPECT_EQ(call("lifecycle_hide", json::object()), P(false, error("lifecycle", "The system tray is unavailable")));
  // From here on the tray exists, so the hide that was refused a line earlier succeeds.
  lifecycle_->mark_tray_ready();
  EXPECT_EQ(call("lifecycle_hide", json::object()), P(true, "null"));
  app_->window = false;
  EXPECT_EQ(call("lifecycle_hide", json::object()), P(false, error("lifecycle", "Launcher window unavailable")));
  app_->window = true;
  app_->hide_fails = true;
  EXPECT_EQ(call("lifecycle_hide", json::object()), P(false, error("lifecycle", "the window manager refused")));

  {
    // The guard keeps the operation open until the end of the block. The refused quit also leaves
    // a notice in the status.
    auto download = *lifecycle_->open_operation("Run download job");
    EXPECT_EQ(call("lifecycle_quit", json::object()),
              P(false, error("lifecycle", "Quit blocked while Launcher operations are active")));
    EXPECT_EQ(json::parse(call("lifecycle_status", json::object()).second)["notice"], kQuitBlockedNotice);
  }
  // The guard is gone, so the same command is granted now and asks the app to exit with code 0,
  // once.
  EXPECT_EQ(call("lifecycle_quit", json::object()), P(true, "null"));
  EXPECT_EQ(app_->exits, std::vector<int>{0});
}

TEST_F(LifecycleCommands, ActivationCancelAndUpdates) {
  using P = std::pair<bool, std::string>;
  EXPECT_EQ(call("activation_next", json::object()), P(true, "null"));
  const std::vector<std::string> link = {"zoq://downloads"};
  inbox_->enqueue_uri_arguments(link);
  EXPECT_EQ(call("activation_next", json::object()).second,
            R"({"id":1,"destination":{"kind":"workspace","page":"Downloads"}})");
  // A wrong id answers false and leaves the pending activation in place, which is why id 1 can
  // still be acknowledged next.
  EXPECT_EQ(call("activation_acknowledge", {{"id", 2}}), P(true, "false"));
  EXPECT_EQ(call("activation_acknowledge", {{"id", 1}}), P(true, "true"));

  CancelSignal signal;
  ASSERT_TRUE(cancel_->register_installation(signal));
  EXPECT_EQ(call("distribution_cancel", json::object()), P(true, "null"));
  EXPECT_TRUE(signal.is_set());

  {
    // Built by hand and run without the dispatcher. With `confirmed` false the command must
    // refuse, and it must leave no operation open behind it.
    CommandCall apply;
    apply.name = "update_apply";
    apply.lifecycle = lifecycle_;
    apply.args.add("version", ArgValue(std::string("1.0.0")));
    apply.args.add("confirmed", ArgValue(false));
    EXPECT_EQ(update_apply_command(apply).answer(),
              P(false, error("launcher_update", "Explicit application update confirmation required")));
    EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
  }
  {
    auto busy = *lifecycle_->open_operation("Import project");
    EXPECT_EQ(call("update_check", json::object()),
              P(false, error("lifecycle", "Close or finish active Launcher operations before updating")));
  }
  EXPECT_EQ(call("update_check", json::object()),
            P(false, error("launcher_update", "No publisher update endpoint and key were provisioned in this build.")));
  EXPECT_TRUE(lifecycle_->request_quit());  // the check closed its operation again

  // Both commands report the same poisoned lock, but each under its own error code: "platform" for
  // the inbox, "distribution" for the cancel state.
  inbox_->poison_for_test();
  EXPECT_EQ(call("activation_next", json::object()), P(false, error("platform", kPoisonedLock)));
  cancel_->poison_for_test();
  EXPECT_EQ(call("distribution_cancel", json::object()), P(false, error("distribution", kPoisonedLock)));
}

TEST(QuitRules, CloseHidesToTheTrayOrAsksToQuit) {
  FakeApp app;
  Lifecycle lifecycle;
  lifecycle.mark_tray_ready();
  ASSERT_TRUE(lifecycle.set_preferences(true, false));
  {
    auto download = *lifecycle.open_operation("Run download job");
    // Hiding is allowed while an operation runs, since it does not end the launcher.
    handle_main_close_request(app, lifecycle);
    EXPECT_EQ(app.hidden, 1);
    app.hide_fails = true;  // a failed hide becomes a quit request, refused here
    handle_main_close_request(app, lifecycle);
    EXPECT_TRUE(app.exits.empty());
    EXPECT_EQ(app.shown, 1);
    EXPECT_TRUE(prevent_exit_request(app, lifecycle));
    EXPECT_EQ(app.shown, 2);
  }
  // The hide still fails, but with no operation open the quit that replaces it is granted.
  handle_main_close_request(app, lifecycle);
  EXPECT_EQ(app.exits, std::vector<int>{0});
  EXPECT_FALSE(prevent_exit_request(app, lifecycle));  // asked again in the run loop: granted
}

}  // namespace
}  // namespace zoq::desktop
