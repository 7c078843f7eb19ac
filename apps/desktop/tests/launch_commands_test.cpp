#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "command_fixture.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/project_manifest_file.hpp"

namespace zoq::desktop {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class LaunchCommands : public testing::CommandFixture {};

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
  const fs::path sdk = dir_ / "zoq";
  const fs::path bin = sdk / "Output" / "Bin" / "Dev";
  zoq::testing::write_sdk_root(sdk, "1.2.3\n");
  zoq::testing::write_engine_build(bin, {"zoqEditor.exe", "zoqPlayer.exe"});
  ok("engine_register", {{"path", bin.native()}});
  const std::string id = "55555555-5555-4555-8555-555555555555";
  zoq::testing::write_project_manifest(dir_ / "Game", id, "Game", "1,2,3");
  ok("project_import", {{"path", (dir_ / "Game").native()}});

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

}  // namespace
}  // namespace zoq::desktop
