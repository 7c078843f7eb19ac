/*
 * Covers what a plugin manifest may say and which fault is reported when there are several. Small
 * builders make modules, dependencies, scopes and migrations, a table applies them to a valid
 * manifest, and the result goes through compact JSON and parse_plugin_manifest. Separate tests
 * show that size and identifier errors arise in the reader, before the manifest rules run. The
 * dependency rules are also called directly, since project requirements use them without a plugin
 * identifier of their own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zoq/distribution/plugin/plugin_manifest_rules.hpp"
#include "zoq/testing/plugin_fixtures.hpp"

namespace zoq::distribution {
namespace {

using Hosts = std::vector<PluginHost>;
constexpr auto runtime = PluginHost::runtime;
constexpr auto editor = PluginHost::editor;
constexpr auto tool = PluginHost::tool;

// Only for text known to parse, since the result is dereferenced unchecked.
PluginVersion version(std::string_view text) { return *parse_plugin_version(text); }

// The trailing underscore is needed because requires is a keyword from C++20 on. The last two
// fields stay empty; rows that need engine modules or resources set them afterwards.
PluginModule module(std::string id, std::string target, Hosts hosts, std::vector<std::string> requires_ = {},
                    std::vector<std::string> optional = {}) {
  return {std::move(id), std::move(target), std::move(hosts), std::move(requires_), std::move(optional), {}, {}};
}

// The version range is left empty, which accepts the dependency without limits. With no scope the
// dependency applies everywhere, so it overlaps any other entry for the same plugin.
PluginDependency dependency(std::string plugin, std::optional<PluginScope> scope = std::nullopt) {
  return {std::move(plugin), {}, DependencyMode::required, std::move(scope)};
}

// Platforms are optional, so a scope may be narrowed by hosts alone.
PluginScope hosts_scope(Hosts hosts, std::optional<std::vector<Platform>> platforms = std::nullopt) {
  return {std::move(hosts), std::move(platforms)};
}

// Only the module list varies; rows that test the bundle or link files set those on the result.
LegacyMigration migration(std::vector<LegacyModule> hosts) { return {"Terrain", {}, {}, {}, {}, std::move(hosts)}; }

// Goes through JSON, so reader errors and rule errors both end up in the returned text.
std::string outcome(const PluginManifest& manifest) {
  auto parsed = parse_plugin_manifest(write_compact_json(manifest));
  return parsed ? "ok" : parsed.error().display();
}

// The publisher rows fix one rule: the publisher equals the identifier without its last segment.
// org.zoq.terrain.sky belongs to org.zoq.terrain, not to org.zoq, and org.zo does not own
// org.zoq.terrain just because the text begins that way. A publisher also needs more than one
// segment.
TEST(PluginManifestRules, EachRuleReportsItsMessage) {
  struct Case {
    const char* what;
    std::function<void(PluginManifest&)> change;
    std::string message;  // without the Invalid prefix, or "ok"
  } cases[] = {
      {"valid", [](PluginManifest&) {}, "ok"},
      {"schema", [](PluginManifest& m) { m.schema_version = 2; }, "unsupported plugin schema version"},
      {"one-segment publisher", [](PluginManifest& m) { m.publisher = "org"; },
       "plugin identifier must be owned by the declared publisher namespace"},
      {"publisher is a prefix only", [](PluginManifest& m) { m.publisher = "org.zo"; },
       "plugin identifier must be owned by the declared publisher namespace"},
      {"id deeper than publisher", [](PluginManifest& m) { m.id = "org.zoq.terrain.sky"; },
       "plugin identifier must be owned by the declared publisher namespace"},
      {"deeper publisher owns deeper id",
       [](PluginManifest& m) { m.id = "org.zoq.terrain.sky", m.publisher = "org.zoq.terrain"; }, "ok"},
      {"display name of 128 characters", [](PluginManifest& m) {
         // Each round adds one character of two UTF-8 bytes, giving 128 characters in 256 bytes.
         // The row passes because the limit counts characters; the next row fails with 129
         // single-byte ones.
         m.display_name.clear();
         for (int i = 0; i < 128; ++i) m.display_name += "\xc3\xa9";
       }, "ok"},
      {"display name of 129", [](PluginManifest& m) { m.display_name = std::string(129, 'x'); },
       "invalid descriptive string length"},
      {"NUL in description", [](PluginManifest& m) { m.description = std::string("a\0b", 3); },
       "NUL in plugin metadata"},
      {"category", [](PluginManifest& m) { m.category = "World"; }, "invalid local ID: World"},
      {"empty license", [](PluginManifest& m) { m.license.clear(); }, "invalid descriptive string length"},
      {"exact with policy",
       [](PluginManifest& m) { m.engine_api = {version("1.0.0"), std::nullopt, std::nullopt, false}; },
       "exact version cannot accompany a range or prerelease policy"},
      {"no platform", [](PluginManifest& m) { m.platforms.clear(); }, "invalid list size"},
      {"repeated architecture", [](PluginManifest& m) { m.architectures.push_back(Architecture::x86_64); },
       "duplicate list item"},
      {"depends on itself before its range", [](PluginManifest& m) {
         // The range from 2.0.0 to 1.0.0 is empty as well, but the self dependency is reported
         // first.
         m.dependencies = {dependency(m.id)};
         m.dependencies[0].version = {std::nullopt, version("2.0.0"), version("1.0.0"), std::nullopt};
       }, "plugin depends on itself"},
      {"empty dependency range", [](PluginManifest& m) {
         // The upper bound is exclusive, so equal bounds leave no version that could match.
         m.dependencies = {dependency("org.zoq.noise")};
         m.dependencies[0].version = {std::nullopt, version("1.0.0"), version("1.0.0"), std::nullopt};
       }, "empty version range"},
      {"empty scope hosts", [](PluginManifest& m) { m.dependencies = {dependency("org.zoq.noise", hosts_scope({}))}; },
       "invalid list size"},
      {"disjoint hosts", [](PluginManifest& m) {
         // The same plugin may be listed twice when no host sees both entries.
         m.dependencies = {dependency("org.zoq.noise", hosts_scope({editor})),
                           dependency("org.zoq.noise", hosts_scope({runtime}))};
       }, "ok"},
      {"one unscoped", [](PluginManifest& m) {
         // An entry without a scope also covers the editor host, so the two overlap there.
         m.dependencies = {dependency("org.zoq.noise", hosts_scope({editor})), dependency("org.zoq.noise")};
       }, "overlapping dependencies on org.zoq.noise"},
      {"same hosts, disjoint platforms", [](PluginManifest& m) {
         // Disjoint platforms are enough to keep two entries apart even when their hosts are the
         // same.
         m.dependencies = {dependency("org.zoq.noise", hosts_scope({editor}, std::vector{Platform::windows})),
                           dependency("org.zoq.noise", hosts_scope({editor}, std::vector{Platform::linux_}))};
       }, "ok"},
      {"mount sources differ in case", [](PluginManifest& m) { m.resources.push_back({"extra", RawPath("content")}); },
       "duplicate resource mount or source"},
      {"mount outside the package", [](PluginManifest& m) { m.resources[0].source = RawPath("../x"); },
       "unsafe relative path: ../x"},
      {"33 documentation links", [](PluginManifest& m) {
         // The texts differ, doc 0 to doc 32, so the count of 33 is the only fault.
         for (int i = 0; i < 33; ++i) m.documentation.push_back("doc " + std::to_string(i));
       }, "invalid list size"},
      {"sdk component", [](PluginManifest& m) { m.sdk_components = {"Editor"}; }, "invalid identifier: Editor"},
      {"system dependency", [](PluginManifest& m) { m.system_dependencies = {std::string(129, 'x')}; },
       "invalid descriptive string length"},
      {"capability id twice with other flags", [](PluginManifest& m) {
         // The entries differ in their flag and are not equal items; capabilities must be unique
         // by id alone.
         m.capabilities = {{"zoq.terrain", std::nullopt}, {"zoq.terrain", true}};
       }, "invalid or duplicate capability"},
      {"one-segment capability", [](PluginManifest& m) { m.capabilities = {{"terrain", std::nullopt}}; },
       "invalid or duplicate capability"},
      {"no module", [](PluginManifest& m) { m.modules.clear(); }, "invalid list size"},
      {"targets differ in case", [](PluginManifest& m) { m.modules.push_back(module("game", "core", {runtime})); },
       "duplicate native module or target"},
      {"native target", [](PluginManifest& m) { m.modules[0].build_target = "1Core"; }, "invalid native target: 1Core"},
      {"engine module", [](PluginManifest& m) { m.modules[0].engine_modules = {"Render-Core"}; },
       "invalid native target: Render-Core"},
      {"unknown mount", [](PluginManifest& m) { m.modules[0].resources = {"shaders"}; },
       "unknown module resource mount"},
      {"requires a module on fewer hosts",
       [](PluginManifest& m) { m.modules = {module("a", "A", {runtime, editor}, {"b"}), module("b", "B", {editor})}; },
       "module dependency has incompatible hosts"},
      {"optional sharing one host",
       [](PluginManifest& m) { m.modules = {module("a", "A", {runtime, editor}, {}, {"b"}), module("b", "B", {editor})}; },
       "ok"},
      {"required and optional",
       [](PluginManifest& m) { m.modules = {module("a", "A", {editor}, {"b"}, {"b"}), module("b", "B", {editor})}; },
       "duplicate required/optional module dependency"},
      {"unknown module", [](PluginManifest& m) { m.modules[0].requires_ = {"ghost"}; }, "unknown module dependency"},
      {"requires itself", [](PluginManifest& m) { m.modules[0].requires_ = {"core"}; },
       "unknown or self-referencing dependency"},
      {"module cycle", [](PluginManifest& m) {
         // Optional edges count towards cycles: a requires b, and b only optionally names a, yet
         // this is refused. Host rules are looser for optional edges. In the rows above, a module
         // on runtime and editor may not require one that runs on editor alone, but may name it as
         // optional because they share a host.
         m.modules = {module("a", "A", {editor}, {"b"}), module("b", "B", {editor}, {}, {"a"})};
       }, "cyclic dependencies"},
      {"legacy host tool", [](PluginManifest& m) {
         // The module is given the tool host first, so the refusal is about tool in a legacy
         // migration and not about a host the module lacks.
         m.modules[0].hosts.push_back(tool);
         m.migration = migration({{"core", {tool}}});
       }, "invalid legacy migration host"},
      {"legacy host the module lacks", [](PluginManifest& m) {
         // Here the host is one the module does not declare; legacy hosts must be among the
         // module's own.
         m.migration = migration({{"core", {PluginHost::editor_engine}}});
       }, "invalid legacy migration host"},
      {"legacy without hosts", [](PluginManifest& m) { m.migration = migration({}); }, "invalid list size"},
      {"legacy unknown module", [](PluginManifest& m) { m.migration = migration({{"ghost", {editor}}}); },
       "unknown legacy migration module"},
      {"legacy module twice", [](PluginManifest& m) {
         // Different hosts do not make two entries for one module acceptable; they belong in a
         // single entry.
         m.migration = migration({{"core", {editor}}, {"core", {runtime}}});
       }, "duplicate legacy migration module"},
      {"legacy bundle", [](PluginManifest& m) {
         // A migration needs at least one valid module entry, so one is supplied to leave the
         // bundle as the only fault.
         m.migration = migration({{"core", {editor}}});
         // Every character is allowed in a native target; the length of 65 is what gets refused.
         m.migration->bundle = std::string(65, 'B');
       }, "invalid native target: " + std::string(65, 'B')},
      {"legacy link file", [](PluginManifest& m) {
         m.migration = migration({{"core", {editor}}});
         // The literal holds one backslash, which is not accepted as a separator in a relative
         // path.
         m.migration->direct_link_files = {RawPath("bin\\x.dll")};
       }, "unsafe relative path: bin\\x.dll"},
      // Two faults: the earlier rule wins.
      {"publisher before texts", [](PluginManifest& m) { m.publisher = "org"; m.display_name.clear(); },
       "plugin identifier must be owned by the declared publisher namespace"},
      {"dependencies before modules", [](PluginManifest& m) {
         // An empty module list is a fault of its own, as an earlier row shows, but dependencies
         // are checked before modules.
         m.dependencies = {dependency(m.id)};
         m.modules.clear();
       }, "plugin depends on itself"},
      {"resources before documentation", [](PluginManifest& m) {
         // The upper-case mount id and the empty documentation text are both invalid; the mount id
         // is reported.
         m.resources[0].id = "Content";
         m.documentation = {""};
       }, "invalid local ID: Content"},
  };
  for (const auto& c : cases) {
    PluginManifest manifest = testing::valid_plugin_manifest();
    c.change(manifest);
    const std::string expected = c.message == "ok" ? "ok" : "invalid distribution metadata: " + c.message;
    // A failed expectation does not stop the loop, and the row's label tells which rule changed.
    EXPECT_EQ(outcome(manifest), expected) << c.what;
  }
}

TEST(PluginManifestRules, ReaderFailuresComeFirst) {
  const std::string text = write_compact_json(testing::valid_plugin_manifest());
  // Trailing spaces are legal JSON, so the text can be brought to exactly the limit without
  // changing its meaning. The subtraction needs a manifest shorter than the limit.
  std::string padded = text + std::string(plugin_manifest_size_limit - text.size(), ' ');
  EXPECT_TRUE(parse_plugin_manifest(padded));
  // One byte over the limit is refused, although the JSON itself is still valid.
  padded += ' ';
  EXPECT_EQ(parse_plugin_manifest(padded).error().display(), "invalid distribution metadata: metadata size limit exceeded");

  PluginManifest manifest = testing::valid_plugin_manifest();
  // This fault would be found by the rules; it is there to show that the reader's error comes
  // first.
  manifest.schema_version = 2;
  std::string bad_id = write_compact_json(manifest);
  // The identifier is 15 characters long and so is its replacement, so only the letter case
  // changes in the text.
  bad_id.replace(bad_id.find("org.zoq.terrain"), 15, "org.Zoq.terrain");
  auto parsed = parse_plugin_manifest(bad_id);
  ASSERT_FALSE(parsed);
  // The kind separates a reader failure from a broken rule.
  EXPECT_EQ(parsed.error().kind(), DistributionError::Kind::Json);
  // Searches for the message because the reader may put other text around it.
  EXPECT_NE(parsed.error().display().find("invalid plugin identifier: org.Zoq.terrain"), std::string::npos);
}

TEST(PluginManifestRules, RequirementsUseTheDependencyRulesWithoutAnOwnIdentifier) {
  const std::vector<PluginDependency> self{dependency("org.zoq.terrain")};
  // Without an own identifier there is nothing to depend on oneself with, so the same list that
  // fails on the next line is accepted.
  EXPECT_TRUE(validate_manifest_dependencies(self, std::nullopt));
  EXPECT_FALSE(validate_manifest_dependencies(self, "org.zoq.terrain"));
  // All 257 entries also overlap one another, but the list size is checked first. message() gives
  // the text without the prefix that display() adds.
  std::vector<PluginDependency> many(257, dependency("org.zoq.noise"));
  EXPECT_EQ(validate_manifest_dependencies(many, std::nullopt).error().message(), "invalid list size");
}

}  // namespace
}  // namespace zoq::distribution
