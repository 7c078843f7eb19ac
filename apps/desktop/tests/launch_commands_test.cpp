#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "command_fixture.hpp"
#include "point_pause.hpp"
#include "zoq/core/engine/engine_launch.hpp"
#include "zoq/core/engine/engine_lease.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/project_manifest_file.hpp"

namespace zoq::desktop {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kGameId = "55555555-5555-4555-8555-555555555555";

class LaunchCommands : public testing::CommandFixture {
 protected:
  // A registered build of 1.2.3 with an editor and a player, and the
  // imported project "Game" made for it.
  void register_build_and_game() {
    zoq::testing::write_sdk_root(sdk_, "1.2.3\n");
    zoq::testing::write_engine_build(bin_, {"zoqEditor.exe", "zoqPlayer.exe"});
    ok("engine_register", {{"path", bin_.native()}});
    zoq::testing::write_project_manifest(dir_ / "Game", std::string(kGameId), "Game", "1,2,3");
    ok("project_import", {{"path", (dir_ / "Game").native()}});
  }

  fs::path sdk_ = dir_ / "zoq";
  fs::path bin_ = sdk_ / "Output" / "Bin" / "Dev";
};

TEST_F(LaunchCommands, AcceptedArgumentsReachTheBody) {
  // Every one reads its arguments and fails in the body: nothing is registered.
  const std::vector<std::pair<std::string, json>> cases = {
      {"engine_launch", {{"id", 1}, {"tool", "editor"}}},
      {"engine_launch", {{"id", 1}, {"tool", "editor"}, {"project", nullptr}}},
      {"engine_launch", {{"id", 1}, {"tool", {{"player", nullptr}}}}},
      {"project_open", {{"id", "p"}, {"tool", "editor"}, {"allowUnknown", false}}},
      {"project_open", {{"id", "p"}, {"installation", nullptr}, {"tool", "editor"}, {"allowUnknown", false}}},
      {"project_create", {{"installation", 1}}},
  };
  for (const auto& [name, payload] : cases) {
    const json answer = failure(name, payload);
    ASSERT_TRUE(answer.is_object()) << name << " " << payload << ": " << answer;
    EXPECT_EQ(answer["code"], "storage") << name << " " << payload << ": " << answer;
  }
  const auto listed = call("engine_processes", "raw text");  // no argument is read
  EXPECT_TRUE(listed.ok);
  EXPECT_EQ(listed.json, "[]");
}

TEST_F(LaunchCommands, OpenedProjectRunsInTheTableAndRefusalsKeepTheirCodes) {
  register_build_and_game();
  const std::string id(kGameId);

  EXPECT_EQ(failure("project_open", {{"id", id}, {"installation", nullptr}, {"tool", "mcp"}, {"allowUnknown", false}}),
            error("invalid_input", "Project launch supports Editor or Player"));
  EXPECT_EQ(failure("engine_launch", {{"id", 1}, {"tool", "player"}}),
            error("invalid_input", "Player requires a project directory"));

  const json opened = ok("project_open", {{"id", id}, {"installation", nullptr}, {"tool", "player"}, {"allowUnknown", false}});
  EXPECT_EQ(opened["state"], "running");
  EXPECT_EQ(opened["tool"], "player");
  const json created = ok("project_create", {{"installation", 1}});
  EXPECT_EQ(created["tool"], "editor");
  json table;
  for (int i = 0; i < 500; ++i) {
    table = ok("engine_processes");
    if (table.size() == 2 && table[0]["state"] == "exited" && table[1]["state"] == "exited") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(table.size(), 2u) << table;
  EXPECT_EQ(table[0]["state"], "exited");
  EXPECT_EQ(table[0]["exit_code"], 0);
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
}

// Each launch's pool thread waits after its answer, as a busy machine may
// leave it, so a lease or lock its steps still hold would be seen.
testing::PointPause answered_pause;

TEST_F(LaunchCommands, EveryLaunchFreesWhatItTookBeforeItsAnswer) {
  register_build_and_game();
  answered_pause.reset(8);
  set_test_point_hook([](std::string_view point, std::string_view) {
    if (point == core::engine::kLaunchAnsweredPoint) answered_pause.hold();
  });
  const testing::Unhook unhook{answered_pause};

  const fs::path editor = bin_ / "zoqEditor.exe";
  const fs::path logs = application_->paths.logs;
  const fs::path lease = core::engine::engine_lease_path(data(), 1);
  const json open_player = {{"id", kGameId}, {"installation", nullptr}, {"tool", "player"}, {"allowUnknown", false}};
  // Refusals first: a started tool's watcher keeps the shared lease while it runs.
  const struct {
    std::string command;
    json args;
    fs::path absent;  // moved aside for the call
    bool started;
  } cases[] = {
      {"engine_launch", {{"id", 1}, {"tool", "player"}}, {}, false},  // refused once the lease is taken
      {"project_create", {{"installation", 1}}, editor, false},
      {"project_open", open_player, logs, false},  // no tool's log can be created
      {"project_open", open_player, {}, true},
      {"engine_launch", {{"id", 1}, {"tool", "editor"}}, {}, true},
  };
  std::size_t paused = 0;
  for (const auto& c : cases) {
    if (!c.absent.empty()) fs::rename(c.absent, dir_ / "aside");
    const testing::RecordedAnswer answer = call(c.command, c.args);
    if (!c.absent.empty()) fs::rename(dir_ / "aside", c.absent);
    EXPECT_EQ(answer.ok, c.started) << c.command << " " << c.args << ": " << answer.json;
    ++paused;
    EXPECT_TRUE(answered_pause.wait_arrivals(paused)) << c.command << " " << c.args;
    std::set<fs::path> kept;
    if (c.started) kept.insert(lease);
    EXPECT_THAT(locks_held(kept), ::testing::IsEmpty()) << c.command << " " << c.args;
  }
}

}  // namespace
}  // namespace zoq::desktop
