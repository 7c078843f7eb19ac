/*
 * Drives the settings commands by name through a dispatcher and compares the JSON they answer with
 * the stored theme. Each test gets its own temporary directories, storage and thread pool, and
 * sends one call at a time, waiting for its answer before the next. One test follows a theme
 * change through the commands that read it; the other damages the settings row by SQL to see which
 * commands fail and which recovers.
 */
#include "commands/settings_commands.hpp"

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "dispatch_harness.hpp"
#include "log_capture.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;

// The four commands through the real table over a real database.
class SettingsCommands : public ::testing::Test {
 protected:
  SettingsCommands() : dispatcher_(command_table(), states_, pool_) {
    auto paths = core::ApplicationPaths::under(dir_ / "data", dir_ / "config", dir_ / "cache");
    EXPECT_TRUE(core::create_application_directories(paths));
    application_ = std::make_shared<core::ApplicationState>(core::open_application_storage(paths).value());
    states_.set_application(application_);
  }
  // Settles dispatched work before the members it may still use are destroyed.
  ~SettingsCommands() override { settle_dispatched_work(dispatcher_, pool_); }

  // Takes the answer count first, so that with 2 answers logged it waits for a third and returns
  // that one. Overlapping calls could receive each other's answers.
  RecordedAnswer call(const std::string& name, json payload = json::object()) {
    const std::size_t before = log_->snapshot().size();
    EXPECT_TRUE(dispatcher_.dispatch_command(make_request(name, std::move(payload), log_)));
    return log_->wait_for(before + 1).back();
  }
  // A failed ASSERT here leaves only this helper; the calling test runs on.
  void corrupt_theme(const std::string& sql) {
    ASSERT_TRUE(application_->pool.call([&](storage::Connection& c) { return c.execute_batch(sql); }));
  }

  // Declared first, so destroyed last, after the pool and the storage opened under it.
  zoq::testing::TempDir dir_;
  asio::thread_pool pool_{2};
  SharedStates states_;
  Dispatcher dispatcher_;
  std::shared_ptr<core::ApplicationState> application_;
  std::shared_ptr<AnswerLog> log_ = std::make_shared<AnswerLog>();
};

TEST_F(SettingsCommands, ThemeChangesAreSeenByEveryReader) {
  EXPECT_EQ(call("get_settings").json, R"({"theme":"system"})");
  {
    LogCapture log;
    const auto set = call("set_theme", {{"theme", "dark"}});
    EXPECT_TRUE(set.ok);
    EXPECT_EQ(set.json, R"({"theme":"dark"})");
    EXPECT_EQ(log.count("theme updated"), 1u);
  }
  EXPECT_EQ(call("get_settings").json, R"({"theme":"dark"})");
  const auto snapshot = json::parse(call("startup_snapshot").json);
  EXPECT_EQ(snapshot["settings"], json({{"theme", "dark"}}));
  const auto info = json::parse(call("diagnostics").json);
  EXPECT_EQ(snapshot["diagnostics"], info);
  EXPECT_EQ(info["database_ready"], true);
  EXPECT_EQ(info["paths"]["database"], application_->paths.database.string());

  // Another letter case fails in the frame; the stored theme stays.
  const auto refused = call("set_theme", {{"theme", "Light"}});
  EXPECT_FALSE(refused.ok);
  // This refusal is a bare JSON string, whereas storage failures are objects with `code` and
  // `message`.
  EXPECT_TRUE(json::parse(refused.json).get<std::string>().starts_with("invalid args `theme` for command `set_theme`"))
      << refused.json;
  EXPECT_EQ(call("get_settings").json, R"({"theme":"dark"})");
}

TEST_F(SettingsCommands, AStoredThemeOfAnotherTextFailsTheReadersUntilSetThemeRepairsIt) {
  corrupt_theme("PRAGMA ignore_check_constraints = ON; UPDATE settings SET theme = 'blue';");
  const std::string failure = R"({"code":"storage","message":"invalid persisted theme: blue"})";
  {
    LogCapture log;
    for (const std::string name : {"get_settings", "diagnostics", "startup_snapshot"}) {
      const auto answer = call(name);
      EXPECT_FALSE(answer.ok) << name;
      EXPECT_EQ(answer.json, failure) << name;
    }
    EXPECT_EQ(log.count("desktop command failed"), 3u);
    EXPECT_EQ(log.count("initial desktop state loaded"), 0u);
  }
  EXPECT_EQ(call("set_theme", {{"theme", "light"}}).json, R"({"theme":"light"})");
  EXPECT_EQ(call("get_settings").json, R"({"theme":"light"})");

  // With no row left, set_theme fails instead of inserting one, and logs no update.
  corrupt_theme("DELETE FROM settings");
  LogCapture log;
  const auto missing = call("set_theme", {{"theme", "dark"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(json::parse(missing.json)["message"].get<std::string>().starts_with("database operation failed: "));
  EXPECT_EQ(log.count("theme updated"), 0u);
}

}  // namespace
}  // namespace zoq::desktop
