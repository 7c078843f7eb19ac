/*
 * Checks which registered engine is chosen for a project, either by an explicit id or
 * automatically from the builds' tools and versions. The first test covers the choice as a whole,
 * the second the predicate that asks whether one build offers a tool in a compatible version. The
 * last one covers the helpers that turn an absent engine into an error with a fixed message.
 */
#include "zoq/core/project/installation_selection.hpp"

#include <gtest/gtest.h>

namespace zoq::core::project {
namespace {

using engine::EngineBuild;
using engine::RegisteredEngine;
using engine::Tool;

// Without tools the engine gets no build at all, and the version argument is then ignored. An
// empty tool list would still give it a build.
RegisteredEngine candidate(std::int64_t id, bool is_default, std::optional<std::vector<Tool>> tools,
                           std::optional<std::string> version = std::nullopt) {
  RegisteredEngine e;
  e.id = id;
  e.is_default = is_default;
  if (tools) {
    EngineBuild b;
    b.tools = *tools;
    b.source_version = std::move(version);
    e.build = std::move(b);
  }
  return e;
}

TEST(InstallationSelection, AutomaticChoiceTable) {
  const std::vector<Tool> editor{Tool::Editor};
  const std::vector<Tool> player{Tool::Player};
  struct Case {
    std::string name;
    std::vector<RegisteredEngine> candidates;
    std::optional<std::int64_t> explicit_id;
    std::string version;
    std::optional<std::int64_t> chosen;
  };
  // A compatible editor comes first, with the default ahead of the lowest id, then a compatible
  // player, then an engine with a known build, then the lowest id. In the player row, editor 2.0.0
  // does not fit 1.2.3, so player 2 wins. An explicit id skips these rules: 2 is taken without a
  // build, and the unregistered 9 gives nothing instead of falling back.
  const std::vector<Case> cases = {
      {"default wins", {candidate(1, false, editor, "1.2.3"), candidate(2, true, editor, "1.2.3")}, {}, "1.2.3", 2},
      {"lower id wins", {candidate(4, false, editor, "1.2.3"), candidate(3, false, editor, "1.3.0")}, {}, "1.2.3", 3},
      {"player pass", {candidate(1, false, editor, "2.0.0"), candidate(2, false, player, "1.2.3")}, {}, "1.2.3", 2},
      {"known build fallback", {candidate(1, false, std::nullopt), candidate(2, false, editor, "2.0.0")}, {}, "1.2.3", 2},
      {"first candidate", {candidate(5, false, std::nullopt), candidate(3, false, std::nullopt)}, {}, "1.2.3", 3},
      {"unparsable version", {candidate(1, false, std::nullopt), candidate(2, false, editor, "1.2.3")}, {}, "x", 2},
      {"explicit without build", {candidate(1, false, editor, "1.2.3"), candidate(2, false, std::nullopt)}, 2, "1.2.3", 2},
      {"explicit unknown", {candidate(1, false, editor, "1.2.3")}, 9, "1.2.3", std::nullopt},
      {"empty", {}, {}, "1.2.3", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto chosen = select_project_installation(c.candidates, c.explicit_id, c.version);
    // Reducing the result to an optional id lets one comparison cover both a wrong engine and a
    // missing one.
    EXPECT_EQ(chosen ? std::optional<std::int64_t>(chosen->id) : std::nullopt, c.chosen) << c.name;
  }
}

TEST(InstallationSelection, CompatibleToolNeedsBuildToolAndVersion) {
  const auto build = [](std::vector<Tool> tools, std::optional<std::string> v) {
    return candidate(1, false, std::move(tools), std::move(v)).build;
  };
  EXPECT_TRUE(build_offers_compatible_tool(build({Tool::Editor}, "1.5.0"), "1.4.2", Tool::Editor));
  EXPECT_FALSE(build_offers_compatible_tool(build({Tool::Editor}, "1.4.1"), "1.4.2", Tool::Editor));
  EXPECT_FALSE(build_offers_compatible_tool(build({Tool::Player}, "1.5.0"), "1.4.2", Tool::Editor));
  // The tool alone is not enough: a build without a source version cannot be shown to be
  // compatible.
  EXPECT_FALSE(build_offers_compatible_tool(build({Tool::Editor}, std::nullopt), "1.4.2", Tool::Editor));
  EXPECT_FALSE(build_offers_compatible_tool(std::nullopt, "1.4.2", Tool::Editor));
}

TEST(InstallationSelection, ConversionsCarryTheirMessages) {
  EXPECT_EQ(require_registered_installation(std::nullopt).error().display(), kInstallationNotRegistered);
  EXPECT_EQ(require_compatible_installation(std::nullopt).error().display(), kNoCompatibleInstallation);
  EXPECT_EQ(require_available_installation(std::nullopt).error().display(), kInstallationUnavailable);
}

}  // namespace
}  // namespace zoq::core::project
