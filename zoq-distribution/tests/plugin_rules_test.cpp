/*
 * Checks the rules behind plugin metadata: identifier syntax, list and dependency graph checks,
 * version parsing, and version ordering and ranges. The parser's refusals are tested directly,
 * while the ordering and range tests build their versions through a small helper that expects
 * valid text. Versions are compared in three ways that must not be mixed up: precedence ignores
 * build metadata, whereas listing order and equality take it into account. Several inputs break
 * two rules at once, which fixes the order in which the checks run.
 */
#include <gtest/gtest.h>

#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"
#include "zoq/distribution/plugin/version_range.hpp"

namespace zoq::distribution {
namespace {

// Uses EXPECT because a gtest ASSERT returns without a value and so cannot be used in a function
// that returns one. After a failed parse the default version is returned, so the empty result is
// not dereferenced.
PluginVersion v(std::string_view text) {
  auto parsed = parse_plugin_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : PluginVersion{};
}

TEST(PluginRules, Identifiers) {
  // The segment argument decides the outcome: the two-part "a.b" is refused as a plugin identifier
  // but accepted as a publisher namespace.
  EXPECT_FALSE(is_valid_dotted_identifier("a.b", plugin_identifier_segments));
  EXPECT_TRUE(is_valid_dotted_identifier("a.b", publisher_namespace_segments));
  EXPECT_TRUE(is_valid_dotted_identifier("a.b.c", plugin_identifier_segments));
  // A segment must not be empty, start with a digit, hyphen or capital, end with a hyphen, or
  // contain two hyphens in a row.
  for (auto bad : {"a--b", "a-", "-a", "1ab", "Ab", ""}) EXPECT_FALSE(is_valid_identifier_segment(bad)) << bad;
  for (auto good : {"a-b-c", "a1"}) EXPECT_TRUE(is_valid_identifier_segment(good)) << good;
  for (auto bad : {"a..b.c", ".a.b.c", "a.b.c."}) EXPECT_FALSE(is_valid_dotted_identifier(bad, 3)) << bad;
  // 2 + 124 + 2 gives exactly 128 bytes, the longest accepted length, and one more character is
  // refused. The long middle part also shows that a single segment may have 124 characters.
  std::string long_id = "a." + std::string(124, 'b') + ".c";
  ASSERT_EQ(long_id.size(), 128u);
  EXPECT_TRUE(is_valid_dotted_identifier(long_id, 3));
  EXPECT_FALSE(is_valid_dotted_identifier(long_id + "c", 3));
  EXPECT_EQ(parse_plugin_identifier("a.b").error().display(),
            "invalid distribution metadata: invalid plugin identifier: a.b");
  EXPECT_EQ(*parse_plugin_identifier("org.zoq.tools"), "org.zoq.tools");

  EXPECT_TRUE(validate_local_id(std::string(64, 'a')));
  EXPECT_EQ(validate_local_id(std::string(65, 'a')).error().message(), "invalid local ID: " + std::string(65, 'a'));
  EXPECT_EQ(validate_local_id("").error().message(), "invalid local ID: ");

  // Two characters in four UTF-8 bytes pass a limit of 2, so the limit counts characters, not
  // bytes.
  EXPECT_TRUE(validate_descriptive_text("\xC3\xA9\xC3\xA9", 2));
  EXPECT_EQ(validate_descriptive_text("", 2).error().message(), "invalid descriptive string length");
  // The explicit length keeps the NUL in the string. Without it, construction would stop after "a"
  // and the check would not be reached.
  EXPECT_EQ(validate_descriptive_text(std::string("a\0", 2), 2).error().message(), "NUL in plugin metadata");
}

TEST(PluginRules, ListsAndGraphs) {
  std::vector<int> items{1, 2, 3};
  EXPECT_TRUE(validate_unique_list(std::span<const int>(items), 0, 3));
  items.push_back(1);
  // The fourth item breaks the maximum of 3 and also repeats 1. The size message shows that size
  // is checked first, and raising the maximum to 4 reveals the duplicate.
  EXPECT_EQ(validate_unique_list(std::span<const int>(items), 0, 3).error().message(), "invalid list size");
  EXPECT_EQ(validate_unique_list(std::span<const int>(items), 0, 4).error().message(), "duplicate list item");
  EXPECT_EQ(validate_unique_list(std::span<const int>(), 1, 4).error().message(), "invalid list size");

  using Graph = std::map<std::string, std::vector<std::string>>;
  // Each key is a node and its list names the nodes it depends on, so every listed name must also
  // be a key.
  EXPECT_EQ(validate_dependency_graph(Graph{{"a", {"b"}}, {"b", {"a"}}}).error().message(), "cyclic dependencies");
  EXPECT_EQ(validate_dependency_graph(Graph{{"a", {"a"}}}).error().message(), "unknown or self-referencing dependency");
  EXPECT_EQ(validate_dependency_graph(Graph{{"a", {"c"}}}).error().message(), "unknown or self-referencing dependency");
  // The unknown check covers every entry before cycles are looked for.
  EXPECT_EQ(validate_dependency_graph(Graph{{"a", {"b"}}, {"b", {"a"}}, {"c", {"x"}}}).error().message(),
            "unknown or self-referencing dependency");
  // Here a is reached both directly from c and through b. A shared dependency is not a cycle.
  EXPECT_TRUE(validate_dependency_graph(Graph{{"a", {}}, {"b", {"a"}}, {"c", {"a", "b"}}}));
}

TEST(PluginRules, VersionParserMessages) {
  struct Row {
    std::string text;
    std::string message;
  };
  // Some rows fix the order of checks. 18446744073709551616 is 2^64 and fails while the number is
  // read, but 4294967296 is 2^32, which fits 64 bits and fails the narrower component limit. The
  // last row has 4 + 126 = 130 bytes and would overflow as a number too, yet the length is what
  // gets reported. A non-ASCII character is quoted whole, not as its first byte.
  const std::vector<Row> rows = {
      {"", "empty string, expected a semver version"},
      {"1.0", "unexpected end of input while parsing minor version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"v1.0.0", "unexpected character 'v' while parsing major version number"},
      {"1.0.x", "unexpected character 'x' while parsing patch version number"},
      {"1.0.0 ", "unexpected character ' ' after patch version number"},
      {"1;0.0", "unexpected character ';' after major version number"},
      {"1.0.0-a b", "unexpected character ' ' after pre-release identifier"},
      {"1.0.0+b\xC3\xA9", "unexpected character '\xC3\xA9' after build metadata"},
      {std::string("1.0.0\0", 6), "unexpected character '\\0' after patch version number"},
      {"01.0.0", "invalid leading zero in major version number"},
      {"1.00.0", "invalid leading zero in minor version number"},
      {"1.0.0-01", "invalid leading zero in pre-release identifier"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
      {"1.0.0-", "empty identifier segment in pre-release identifier"},
      {"1.0.0-a..b", "empty identifier segment in pre-release identifier"},
      {"1.0.0+", "empty identifier segment in build metadata"},
      {"4294967296.0.0", "plugin version component exceeds uint32"},
      {"1.0." + std::string(126, '1'), "plugin version exceeds 128 bytes"},
  };
  for (const auto& row : rows) {
    auto parsed = parse_plugin_version(row.text);
    ASSERT_FALSE(parsed) << row.text;
    EXPECT_EQ(parsed.error().message(), row.message) << row.text;
  }
  for (auto text : {"1.0.0", "0.0.0-0.a-b.3+001.x", "4294967295.0.0", "1.2.3-rc.1+build.5"}) {
    EXPECT_EQ(v(text).text(), text);
  }
  // Leading zeros are allowed in build metadata, although the same "01" is refused as a
  // pre-release identifier above.
  EXPECT_TRUE(parse_plugin_version("1.0.0+01"));
}

TEST(PluginRules, OrderingIgnoresBuildAndEqualityCountsIt) {
  // Each neighbouring pair shows one step of semver precedence: a longer pre-release follows its
  // own prefix, numbers come before words, 2 comes before 11 by value, and a release follows its
  // pre-releases.
  const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                              "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1",
                                              "1.1.0", "2.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(compare_precedence(v(ascending[i]), v(ascending[i + 1])) < 0) << ascending[i];
  }
  // Equal precedence does not mean equal versions, so a zero result here cannot stand in for ==.
  EXPECT_TRUE(compare_precedence(v("1.0.0+a"), v("1.0.0+b")) == 0);
  EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));
}

TEST(PluginRules, ListingOrderRanksBuildMetadataAfterPrecedence) {
  // Precedence decides first, so 1.0.0-rc.1+z stays below 1.0.0. Among equals, no build metadata
  // comes first, then numbers by value (2 before 10), then words, with a prefix before its
  // extension.
  const std::vector<std::string> ascending = {"1.0.0-rc.1+z", "1.0.0", "1.0.0+2", "1.0.0+10", "1.0.0+10.1",
                                              "1.0.0+a", "1.0.0+a.b", "1.0.0+b", "1.0.1"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(compare_listing_order(v(ascending[i]), v(ascending[i + 1])) < 0) << ascending[i];
    EXPECT_TRUE(compare_listing_order(v(ascending[i + 1]), v(ascending[i])) > 0) << ascending[i];
  }
  EXPECT_TRUE(compare_listing_order(v("1.0.0+a.1"), v("1.0.0+a.1")) == 0);
}

TEST(PluginRules, VersionRanges) {
  // Builds the range without validating it, so that refused combinations can be constructed too.
  auto range = [](std::optional<std::string> exact, std::optional<std::string> min, std::optional<std::string> max,
                  std::optional<bool> pre) {
    VersionRange r;
    if (exact) r.exact = v(*exact);
    if (min) r.min_inclusive = v(*min);
    if (max) r.max_exclusive = v(*max);
    r.allow_prerelease = pre;
    return r;
  };
  // Even a policy of false conflicts with an exact version: what counts is that it is set.
  EXPECT_EQ(validate_version_range(range("1.0.0", {}, {}, false)).error().message(),
            "exact version cannot accompany a range or prerelease policy");
  // The maximum is exclusive, so equal bounds leave no version that could match.
  EXPECT_EQ(validate_version_range(range({}, "1.0.0", "1.0.0", {})).error().message(), "empty version range");
  EXPECT_TRUE(validate_version_range(range({}, {}, {}, {})));
  EXPECT_TRUE(validate_version_range(range({}, "1.0.0", {}, {})));

  const auto any = range({}, {}, {}, {});
  EXPECT_TRUE(version_range_contains(any, v("9.9.9")));
  // With no policy set, pre-releases are left out even when no bound excludes them.
  EXPECT_FALSE(version_range_contains(any, v("9.9.9-rc")));
  EXPECT_FALSE(version_range_contains(range({}, "1.0.0", {}, {}), v("1.1.0-beta")));
  EXPECT_TRUE(version_range_contains(range({}, "1.0.0", {}, true), v("1.1.0-beta")));
  // Allowing pre-releases does not lift the bounds: 1.0.0-rc.1 comes before 1.0.0, so it is below
  // the minimum. By the same order, 2.0.0-alpha is still under an exclusive maximum of 2.0.0.
  EXPECT_FALSE(version_range_contains(range({}, "1.0.0", {}, true), v("1.0.0-rc.1")));
  EXPECT_TRUE(version_range_contains(range({}, {}, "2.0.0", true), v("2.0.0-alpha")));
  EXPECT_FALSE(version_range_contains(range({}, {}, "2.0.0", true), v("2.0.0")));
  // An exact version matches its own pre-release without any policy, but it compares build
  // metadata too, so 1.0.0 does not match 1.0.0+b.
  EXPECT_TRUE(version_range_contains(range("1.2.3-rc.1", {}, {}, {}), v("1.2.3-rc.1")));
  EXPECT_FALSE(version_range_contains(range("1.0.0", {}, {}, {}), v("1.0.0+b")));
  // A pre-release as minimum does not by itself admit pre-releases, not even that same version.
  EXPECT_FALSE(version_range_contains(range({}, "1.2.3-rc.1", {}, {}), v("1.2.3-rc.1")));
  EXPECT_TRUE(version_range_contains(range({}, "1.2.3-rc.1", {}, {}), v("1.2.3")));
}

}  // namespace
}  // namespace zoq::distribution
