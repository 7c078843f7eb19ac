#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "command_fixture.hpp"
#include "zoq/base/test_point.hpp"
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

// The locks each launch still holds as it answers, looked at on its own
// thread just before it runs its answer: a lock let go any later, by the
// launch or by the steps' closures, is seen.
struct AnsweringProbe {
  std::mutex mutex;
  std::function<std::vector<fs::path>()> look;
  std::vector<std::vector<fs::path>> seen;
};
AnsweringProbe answering;

TEST_F(LaunchCommands, EveryLaunchFreesWhatItTookBeforeItsAnswer) {
  register_build_and_game();
  std::set<fs::path> kept;  // set before each call, read by its launch thread
  answering.look = [&] { return locks_held(kept); };
  answering.seen.clear();
  set_test_point_hook([](std::string_view point, std::string_view) {
    if (point != core::engine::kLaunchAnsweringPoint) return;
    auto held = answering.look();
    const std::lock_guard lock(answering.mutex);
    answering.seen.push_back(std::move(held));
  });
  const struct Unhooked {
    ~Unhooked() { set_test_point_hook(nullptr); }
  } unhook;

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
  std::size_t answered = 0;
  for (const auto& c : cases) {
    kept.clear();
    if (c.started) kept.insert(lease);
    if (!c.absent.empty()) fs::rename(c.absent, dir_ / "aside");
    const testing::RecordedAnswer answer = call(c.command, c.args);
    if (!c.absent.empty()) fs::rename(dir_ / "aside", c.absent);
    EXPECT_EQ(answer.ok, c.started) << c.command << " " << c.args << ": " << answer.json;
    ++answered;
    const std::lock_guard lock(answering.mutex);
    ASSERT_EQ(answering.seen.size(), answered) << c.command << " " << c.args;
    EXPECT_THAT(answering.seen.back(), ::testing::IsEmpty()) << c.command << " " << c.args;
  }
}

}  // namespace
}  // namespace zoq::desktop
