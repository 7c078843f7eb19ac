/*
 * Pins how a project's plugin requirements are read from JSON and written back, in compact and
 * indented form. A golden file must survive reading and writing without a changed byte, and
 * documents that differ only in member order, whitespace or array form must give equal records.
 * Refusals are checked by exact message, with small lambdas wrapping a fragment in an otherwise
 * valid document. The last tests look at version ranges alone: their equality, their diagnostic
 * text, and decoding from an already parsed value. Throughout, an absent value is kept apart from
 * an empty, false or null one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "zoq/distribution/plugin/project_requirements.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

// The path starts from the ZOQ_SOURCE_DIR macro rather than the working directory, so the build
// has to define it.
std::string golden(std::string_view name) {
  return zoq::testing::read_file(std::filesystem::path(ZOQ_SOURCE_DIR) / "zoq-distribution/tests/golden" / name);
}

// Gives the bare message for a JSON error and the display form for other kinds, so rule violations
// such as a bad plugin identifier carry a prefix in the table below. Accepted input gives
// "decoded", which matches no expected message.
std::string decode_error(std::string_view text) {
  auto read = parse_bounded_project_requirements(text, project_requirements_size_limit);
  if (read) return "decoded";
  if (read.error().kind() != DistributionError::Kind::Json) return read.error().display();
  return std::get<JsonError>(read.error().value()).message();
}

// Dereferences the result without a check, so it must be given only valid version text.
PluginVersion v(std::string_view text) { return *parse_plugin_version(text); }

TEST(ProjectRequirements, GoldenFileReadsAndWritesBackByteForByte) {
  const std::string text = golden("plugin_requirements.json");
  auto read = parse_bounded_project_requirements(text, project_requirements_size_limit);
  ASSERT_TRUE(read) << read.error().display();
  // Stops the test on a wrong count, because the lines below index up to element 2.
  ASSERT_EQ(read->plugins.size(), 3u);
  EXPECT_EQ(read->plugins[0].version.min_inclusive->pre, "beta.1");
  // The platforms list is present but empty. This comparison would fail for an absent list, which
  // is a different state.
  EXPECT_EQ(read->plugins[0].scope->platforms, std::vector<Platform>{});
  EXPECT_EQ(read->plugins[1].version.exact->build, "build.5");
  // An absent scope and an empty one are told apart: this entry has none, while the next holds a
  // scope with nothing set.
  EXPECT_FALSE(read->plugins[1].scope.has_value());
  EXPECT_EQ(read->plugins[2].scope, PluginScope{});
  EXPECT_EQ(read->local_manifests[0].unchecked_text(), "Plugins/Local/zoqPlugin.json");
  // Equality with the file's text means the file must use the writer's own field order,
  // indentation and spelling. Reformatting it by hand would fail here even if the content stayed
  // the same.
  EXPECT_EQ(serialize_project_plugin_requirements_pretty(*read), text);

  const std::string compact = serialize_project_plugin_requirements(*read);
  // Holds only as long as no string in the golden file contains a space, since the search does not
  // skip string contents.
  EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);
  auto again = parse_bounded_project_requirements(compact, project_requirements_size_limit);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);
  EXPECT_EQ(serialize_project_plugin_requirements(*again), compact);
}

TEST(ProjectRequirements, OtherOrderAndWhitespaceDecodeToTheSameRecord) {
  // The members come in the reverse of the record's field order.
  auto a = parse_bounded_project_requirements(
      R"({"local_manifests":[],"required_capabilities":[],"plugins":[],"kind":"plugin-requirements","schema_version":1})",
      project_requirements_size_limit);
  // The array form has no names, so position decides the field. Spaces and the newline between
  // tokens must not matter.
  auto b = parse_bounded_project_requirements(
      "[ 1 ,\n\"plugin-requirements\", [], [], [] ]", project_requirements_size_limit);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(serialize_project_plugin_requirements(*a),
            R"({"schema_version":1,"kind":"plugin-requirements","plugins":[],"required_capabilities":[],"local_manifests":[]})");
  // The indented form uses two spaces, keeps an empty list as [] on its own line, and ends at the
  // brace without a final newline.
  EXPECT_EQ(serialize_project_plugin_requirements_pretty(*a),
            "{\n  \"schema_version\": 1,\n  \"kind\": \"plugin-requirements\",\n  \"plugins\": [],\n"
            "  \"required_capabilities\": [],\n  \"local_manifests\": []\n}");
}

TEST(ProjectRequirements, RefusalsCarryTheDecoderMessages) {
  // Holds two members with neither a leading comma nor a closing brace, so whoever uses it adds
  // both as needed.
  const std::string tail = R"("required_capabilities":[],"local_manifests":[])";
  // Puts the given text inside the plugins list of a valid document, so that a refusal can only
  // come from that entry.
  auto doc = [&](std::string_view plugins) {
    return std::string(R"({"schema_version":1,"kind":"plugin-requirements","plugins":[)") + std::string(plugins) +
           "]," + tail + "}";
  };
  // Adds members to a complete dependency. The extra text must bring its own leading comma, as in
  // `,"scope":null`.
  auto dep = [&](std::string_view extra) {
    return doc(std::string(R"({"plugin":"org.zoq.a","version":{},"mode":"required")") + std::string(extra) + "}");
  };
  const std::string unknown_top =
      "unknown field `Plugins`, expected one of `schema_version`, `kind`, `plugins`, `required_capabilities`, "
      "`local_manifests`";
  // Apart from wrong types, the rows cover names that differ only in case, such as `Plugins` or
  // `Linux`, which are refused as unknown. They also cover null, which is refused even for members
  // that may be left out, such as scope or exact.
  struct Case {
    std::string text;
    // Lengths in the array form follow what is required: ["org.zoq.a",{}] stops at 2 because mode
    // is missing, whereas a missing fourth element, scope, would be accepted. Five elements are
    // one too many.
    std::string message;
  } cases[] = {
      {R"({"kind":"plugin-requirements","plugins":[],)" + tail + "}", "missing field `schema_version`"},
      {R"({"schema_version":1,"plugins":[],)" + tail + "}", "missing field `kind`"},
      {R"({"schema_version":1,"kind":"plugin-requirements",)" + tail + "}", "missing field `plugins`"},
      {R"({"schema_version":1,"kind":"plugin-requirements","plugins":[],"local_manifests":[]})",
       "missing field `required_capabilities`"},
      {R"({"schema_version":1,"kind":"plugin-requirements","plugins":[],"required_capabilities":[]})",
       "missing field `local_manifests`"},
      {R"({"schema_version":1,"kind":"plugin-requirements","Plugins":[],)" + tail + "}", unknown_top},
      {R"({"schema_version":1,"kind":"plugin-requirement","plugins":[],)" + tail + "}",
       "unknown variant `plugin-requirement`, expected `plugin-requirements`"},
      {R"({"schema_version":1,"kind":null,"plugins":[],)" + tail + "}", "invalid type: null, expected string or map"},
      {R"({"schema_version":-1,"kind":"plugin-requirements","plugins":[],)" + tail + "}",
       "invalid value: integer `-1`, expected u32"},
      {R"({"schema_version":1,"kind":"plugin-requirements","plugins":null,)" + tail + "}",
       "invalid type: null, expected a sequence"},
      {R"({"schema_version":1,"kind":"plugin-requirements","plugins":[],"required_capabilities":[1],"local_manifests":[]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"schema_version":1,"kind":"plugin-requirements","plugins":[],"required_capabilities":[],"local_manifests":[null]})",
       "invalid type: null, expected a string"},
      {R"([1,"plugin-requirements",[],[]])", "invalid length 4, expected struct ProjectPluginRequirements with 5 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct ProjectPluginRequirements"},
      {doc("null"), "invalid type: null, expected struct PluginDependency"},
      {doc(R"({"version":{},"mode":"required"})"), "missing field `plugin`"},
      {doc(R"({"plugin":"org.zoq.a","mode":"required"})"), "missing field `version`"},
      {doc(R"({"plugin":"org.zoq.a","version":{}})"), "missing field `mode`"},
      {dep(R"(,"Mode":1)"), "unknown field `Mode`, expected one of `plugin`, `version`, `mode`, `scope`"},
      {doc(R"({"plugin":"org.zoq.a","version":{},"mode":"Required"})"),
       "unknown variant `Required`, expected one of `required`, `optional`, `incompatible`"},
      {doc(R"({"plugin":"org.a","version":{},"mode":"required"})"),
       "invalid distribution metadata: invalid plugin identifier: org.a"},
      {doc(R"({"plugin":7,"version":{},"mode":"required"})"), "invalid type: integer `7`, expected a string"},
      {doc(R"({"plugin":"org.zoq.a","version":null,"mode":"required"})"),
       "invalid type: null, expected struct VersionRange"},
      {dep(R"(,"scope":null)"), "invalid type: null, expected struct PluginScope"},
      {dep(R"(,"scope":{"hosts":null})"), "invalid type: null, expected a sequence"},
      {dep(R"(,"scope":{"hosts":[1]})"), "invalid type: integer `1`, expected string or map"},
      {dep(R"(,"scope":{"platforms":["Linux"]})"), "unknown variant `Linux`, expected one of `windows`, `linux`, `macos`"},
      {dep(R"(,"scope":{"Hosts":[]})"), "unknown field `Hosts`, expected `hosts` or `platforms`"},
      {dep(R"(,"scope":[[],[],[]])"), "invalid length 3, expected fewer elements in array"},
      {doc(R"(["org.zoq.a",{}])"), "invalid length 2, expected struct PluginDependency with 4 elements"},
      {doc(R"(["org.zoq.a",{},"required",{},1])"), "invalid length 5, expected fewer elements in array"},
      {doc(R"({"plugin":"org.zoq.a","version":{"exact":null},"mode":"required"})"),
       "invalid type: null, expected a string"},
      {doc(R"({"plugin":"org.zoq.a","version":{"allow_prerelease":null},"mode":"required"})"),
       "invalid type: null, expected a boolean"},
      {doc(R"({"plugin":"org.zoq.a","version":{"exact":"1.0"},"mode":"required"})"), "<version rule>"},
      {doc(R"({"plugin":"org.zoq.a","version":{"Exact":"1.0.0"},"mode":"required"})"),
       "unknown field `Exact`, expected one of `exact`, `min_inclusive`, `max_exclusive`, `allow_prerelease`"},
      {doc(R"({"plugin":"org.zoq.a","version":[null],"mode":"required"})"),
       "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    std::string got = decode_error(c.text);
    // The marker stands for the version parser's own error for "1.0". Comparing with that error at
    // run time keeps the parser's wording out of this table.
    if (c.message == "<version rule>") {
      EXPECT_EQ(got, parse_plugin_version("1.0").error().display()) << c.text;
    } else {
      EXPECT_EQ(got, c.message) << c.text;
    }
  }
}

TEST(ProjectRequirements, ArrayFormsAndEmptyRanges) {
  // The empty array stands for a range with nothing set, since all of its fields are optional. The
  // second entry sets both exact and min_inclusive and is still decoded, so reading does not
  // enforce the rule that validate_version_range applies to an exact version with a range.
  auto read = parse_bounded_project_requirements(
      R"([1,"plugin-requirements",[["org.zoq.a",[],"optional"],["org.zoq.b",{"exact":"1.0.0","min_inclusive":"0.1.0"},"required",[["tool"]]]],[],[]])",
      project_requirements_size_limit);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->plugins[0].version, VersionRange{});
  EXPECT_FALSE(read->plugins[0].scope);
  // The scope [["tool"]] fills only the first position, hosts, and platforms stays unset.
  EXPECT_EQ(read->plugins[1].scope->hosts, std::vector<PluginHost>{PluginHost::tool});
  EXPECT_FALSE(read->plugins[1].scope->platforms);
  // Input in array form is written back with member names, and the unset platforms is left out
  // rather than written as null or [].
  EXPECT_EQ(write_compact_json(read->plugins[1]),
            R"({"plugin":"org.zoq.b","version":{"exact":"1.0.0","min_inclusive":"0.1.0"},"mode":"required","scope":{"hosts":["tool"]}})");
  EXPECT_EQ(write_compact_json(read->plugins[0].version), "{}");
}

TEST(VersionRanges, EqualityCountsBuildMetadataAndThePrereleaseState) {
  // Not set and false both leave pre-releases out, but they are different values: they compare
  // unequal, and false is written out.
  VersionRange with_false{.allow_prerelease = false};
  EXPECT_FALSE(plugin_list_item_eq(with_false, VersionRange{}));
  EXPECT_EQ(write_compact_json(with_false), R"({"allow_prerelease":false})");
  // The two versions differ only in build metadata, which has no effect on precedence but makes
  // the ranges unequal.
  EXPECT_FALSE(plugin_list_item_eq(VersionRange{.exact = v("1.2.3+a")}, VersionRange{.exact = v("1.2.3+b")}));
  EXPECT_TRUE(plugin_list_item_eq(VersionRange{.exact = v("1.2.3-rc.1+a")}, VersionRange{.exact = v("1.2.3-rc.1+a")}));
  EXPECT_EQ(write_compact_json(VersionRange{.exact = v("1.2.3-beta.1+build.5")}), R"({"exact":"1.2.3-beta.1+build.5"})");
}

TEST(VersionRanges, DiagnosticText) {
  // Unset members print as None. A version prints pre and build only when it has them, so 1.2.3
  // shows just its three numbers, while 2.0.0-rc.1+b7 below shows both.
  EXPECT_EQ(version_range_diagnostic(VersionRange{.exact = v("1.2.3")}),
            "VersionRange { exact: Some(Version(Version { major: 1, minor: 2, patch: 3 })), min_inclusive: None, "
            "max_exclusive: None, allow_prerelease: None }");
  EXPECT_EQ(version_range_diagnostic(VersionRange{.min_inclusive = v("1.0.0"), .max_exclusive = v("2.0.0-rc.1+b7"),
                                                  .allow_prerelease = true}),
            "VersionRange { exact: None, min_inclusive: Some(Version(Version { major: 1, minor: 0, patch: 0 })), "
            "max_exclusive: Some(Version(Version { major: 2, minor: 0, patch: 0, pre: Prerelease(\"rc.1\"), build: "
            "BuildMetadata(\"b7\") })), allow_prerelease: Some(true) }");
}

TEST(VersionRanges, FromParsedContent) {
  // Starts from a value tree instead of text, so no JSON parsing is involved in this path.
  JsonValue value = JsonValue::make_object({{"min_inclusive", JsonValue::string("1.0.0")}});
  auto range = deserialize_version_range_from_content(value);
  ASSERT_TRUE(range);
  EXPECT_EQ(*range, VersionRange{.min_inclusive = v("1.0.0")});
  // Null is refused here with the same message as in text input and is not treated as an absent
  // bound.
  JsonValue bad = JsonValue::make_object({{"min_inclusive", JsonValue::null()}});
  EXPECT_EQ(deserialize_version_range_from_content(bad).error().message(), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace zoq::distribution
