/*
 * Pins the access rules and the built-in configuration of the desktop app. The grant is first
 * checked as a whole set of command names, then probed through check(), which weighs command,
 * window label and local origin together. Glob parsing is tested apart from it. The configuration
 * tests compare the compiled-in context with literal values, so a changed default fails here until
 * the literal is changed too.
 */
#include "capability.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <set>

#include "app_config.hpp"

namespace zoq::desktop {
namespace {

TEST(Capability, GrantsTheCoreDefaultSetsForMainOnly) {
  const auto grant = ResolvedGrant::core_default_for_main();
  const auto commands = grant.commands();
  ASSERT_EQ(commands.size(), 97u);
  // Putting the names in a set drops duplicates, so an equal size proves that all 97 are distinct.
  EXPECT_EQ(std::set<std::string_view>(commands.begin(), commands.end()).size(), 97u);
  std::map<std::string, int> per_facility;
  // The part before the bar is the key, so "window|inner_size" counts under "window". A name
  // without a bar would become its own key and break the comparison below. The expected counts add
  // up to 97.
  for (const auto command : commands) per_facility[std::string(command.substr(0, command.find('|')))]++;
  const std::map<std::string, int> expected = {{"app", 8},  {"event", 4},     {"image", 5},
                                               {"menu", 22}, {"path", 9},     {"resources", 1},
                                               {"tray", 16}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_facility, expected);

  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  };
  // The refused rows mostly change one thing about an allowed call: window label, origin, letter
  // case or a trailing space. Matching is therefore exact, and "main2" gains nothing from starting
  // with "main".
  for (const Case& c : {Case{"window|inner_size", "main", true, true}, Case{"window|is_maximized", "main", true, true},
                        Case{"window|inner_size", "other", true, false}, Case{"window|inner_size", "main", false, false},
                        Case{"dialog|open", "main", true, false}, Case{"notification|notify", "main", true, false},
                        Case{"deep-link|register", "main", true, false}, Case{"updater|check", "main", true, false},
                        Case{"window-state|save_window_state", "main", true, false},
                        Case{"window|Inner_size", "main", true, false}, Case{"window|inner_size ", "main", true, false},
                        Case{"window|inner_size", "main2", true, false}, Case{"window|inner_size", "Main", true, false}}) {
    const auto result = grant.check(c.command, c.window, c.local);
    EXPECT_EQ(result.has_value(), c.allowed) << c.command << " " << c.window;
    // error() may be read only when the result holds no value. The text names the command alone,
    // whether the window, the origin or the command caused the refusal.
    if (!c.allowed && !result) {
      EXPECT_EQ(result.error(), fmt::format("Command {} not allowed by ACL", c.command));
    }
  }
  EXPECT_TRUE(is_facility_command("shell:window|inner_size"));
  EXPECT_FALSE(is_facility_command("lifecycle_status"));
}

TEST(Capability, WindowPatternsMatchGlobs) {
  EXPECT_TRUE(WindowPattern::parse("main")->matches("main"));
  EXPECT_FALSE(WindowPattern::parse("main")->matches("mainx"));
  EXPECT_TRUE(WindowPattern::parse("ma*")->matches("main"));
  EXPECT_TRUE(WindowPattern::parse("m?in")->matches("main"));
  // An empty pattern is refused at parsing, so it never becomes a pattern that could match.
  EXPECT_FALSE(WindowPattern::parse("").has_value());
}

TEST(ApplicationConfig, HoldsTheCompiledInContext) {
  const auto context = create_generated_context(shell::embedded_asset_table());
  EXPECT_EQ(context.config.product_name, "ZOQ Launcher");
  EXPECT_EQ(context.config.identifier, "com.zoqtechnologies.launcher");
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& window = context.main_window();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "ZOQ Launcher");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.width, 1180);
  EXPECT_EQ(window.height, 760);
  EXPECT_EQ(window.min_width, 760);
  EXPECT_EQ(window.min_height, 520);
  EXPECT_EQ(context.package.version.major, 0u);
  EXPECT_EQ(context.package.version.minor, 1u);
  EXPECT_EQ(context.package.version.patch, 0u);
  EXPECT_EQ(context.package.package_name, "zoq-launcher");
  // The settings are compared as dumped text, so member order counts as well as the values.
  EXPECT_EQ(context.config.facility_settings.dump(),
            R"({"deep-link":{"desktop":{"schemes":["zoq"]}},"updater":{"allowDowngrades":false,"endpoints":[],)"
            R"("pubkey":"","requireSignedVersion":true}})");
  EXPECT_EQ(context.config.packaging_icons.size(), 5u);
  ASSERT_TRUE(context.window_icon.has_value());
  EXPECT_EQ(context.window_icon->width, 32);
  // Four entries per pixel: 32 x 32 x 4 = 4096.
  EXPECT_EQ(context.window_icon->pixels.size(), 32u * 32u * 4u);
}

TEST(ApplicationConfig, BuildsOnItsOwnThread) {
  auto context = build_context_on_thread(shell::embedded_asset_table());
  ASSERT_TRUE(context.has_value());
  EXPECT_FALSE(context->assets.list().empty());
}

TEST(ApplicationConfig, ParsesSemanticVersions) {
  const auto full = parse_semantic_version("1.2.3-rc.1+b5");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->major, 1u);
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "b5");
  // In turn: a missing part, a leading zero, a part that is not a number, empty text and an empty
  // middle part.
  for (const char* bad : {"1.2", "01.2.3", "1.2.x", "", "1..3"}) EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

}  // namespace
}  // namespace zoq::desktop
