/*
 * Pins the JSON behaviour of plugin manifests: which values are filled in on reading, the exact
 * bytes written back, and the exact wording of each refusal. Most tests start from one shared
 * minimal document, either adding members to it or editing a copy by string search. Accepted
 * documents are parsed, serialized and parsed again, and the two records must be equal. Refused
 * ones go through a helper that reduces the outcome to one string, so a table can hold input and
 * expected text side by side. The shared document is const, so tests do not depend on each other's
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "zoq/distribution/plugin/plugin_manifest.hpp"

namespace zoq::distribution {
namespace {

// Turns the outcome into plain text. A JSON error gives its bare message, while an error of
// another kind gives its display form, which is why the bad identifier further down is expected
// with the "invalid distribution metadata: " prefix. Input that is accepted gives "decoded", so a
// missing refusal shows up as a text mismatch. The kind is tested before std::get, which would
// throw if the variant held something other than a JsonError.
template <class T>
std::string decode_error(std::string_view text) {
  auto read = read_bounded_record<T>(text, plugin_manifest_size_limit);
  if (read) return "decoded";
  if (read.error().kind() != DistributionError::Kind::Json) return read.error().display();
  return std::get<JsonError>(read.error().value()).message();
}

// The exact spelling matters, because tests search this text for substrings and with() relies on
// the closing brace being the last character. It leaves out the members that have defaults, and it
// spells one host as a string and the other as a single-key map.
const std::string minimal =
    R"({"schema_version":1,"kind":"plugin-manifest","id":"org.zoq.terrain","version":"1.0.0+b1","publisher":"org.zoq",)"
    R"("display_name":"Terrain","description":"Terrain tools","category":"world","license":"MIT",)"
    R"("engine_api":{"min_inclusive":"5.0.0"},"platforms":["linux"],"architectures":["x86_64"],)"
    R"("modules":[{"id":"terrain","build_target":"Terrain","hosts":["editor",{"runtime":null}]}]})";

// Inserts before the final brace, so `"a":1` turns `{...}` into `{...,"a":1}`. The argument may
// hold several members separated by commas, but must not begin with a comma, as one is added here.
std::string with(std::string_view member) {
  std::string text = minimal;
  text.insert(text.size() - 1, std::string(",") + std::string(member));
  return text;
}

TEST(PluginManifest, DefaultsAreWrittenBackAsEmptyLists) {
  auto read = parse_bounded_plugin_manifest(minimal, plugin_manifest_size_limit);
  ASSERT_TRUE(read) << read.error().display();
  // The forms "editor" and {"runtime":null} both decode to plain host values, and the serialized
  // text below uses the string form for both.
  EXPECT_EQ(read->modules[0].hosts, (std::vector<PluginHost>{PluginHost::editor, PluginHost::runtime}));
  // The output is not the input text: omitted lists come back as [], and the absent migration
  // stays absent instead of becoming null.
  EXPECT_EQ(serialize_plugin_manifest(*read),
            R"({"schema_version":1,"kind":"plugin-manifest","id":"org.zoq.terrain","version":"1.0.0+b1","publisher":"org.zoq",)"
            R"("display_name":"Terrain","description":"Terrain tools","category":"world","license":"MIT","documentation":[],)"
            R"("engine_api":{"min_inclusive":"5.0.0"},"platforms":["linux"],"architectures":["x86_64"],"dependencies":[],)"
            R"("capabilities":[],"modules":[{"id":"terrain","build_target":"Terrain","hosts":["editor","runtime"],"requires":[],)"
            R"("optional":[],"engine_modules":[],"resources":[]}],"resources":[],"sdk_components":[],"system_dependencies":[]})");
  auto again = parse_bounded_plugin_manifest(serialize_plugin_manifest(*read), plugin_manifest_size_limit);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);
}

TEST(PluginManifest, FullManifestRoundTrips) {
  // The added members are not in the record's field order, and the migration leaves out
  // editor_preload, which has to come back as an empty list.
  const std::string text = with(
      R"("capabilities":[{"id":"zoq.terrain"},{"id":"zoq.sky","exclusive":false}],"resources":[{"id":"c","source":"Content"}],)"
      R"("dependencies":[{"plugin":"org.zoq.noise","version":{},"mode":"required"}],)"
      R"("migration":{"bundle":"Terrain","required_bundles":[],"presets":["p"],"direct_link_files":["../x.so"],)"
      R"("explicit_hosts":[{"module":"terrain","hosts":["tool"]}]})");
  auto read = parse_bounded_plugin_manifest(text, plugin_manifest_size_limit);
  ASSERT_TRUE(read) << read.error().display();
  // Unset and explicitly false are different states. The first check passes because the optional
  // is empty, the second because it holds false, and the two writes below keep the difference.
  EXPECT_FALSE(read->capabilities[0].exclusive);
  EXPECT_EQ(read->capabilities[1].exclusive, false);
  EXPECT_EQ(write_compact_json(read->capabilities[0]), R"({"id":"zoq.terrain"})");
  EXPECT_EQ(write_compact_json(read->capabilities[1]), R"({"id":"zoq.sky","exclusive":false})");
  // Decoding accepts the parent-directory segment and hands the text back unchanged.
  EXPECT_EQ(read->migration->direct_link_files[0].unchecked_text(), "../x.so");
  EXPECT_EQ(write_compact_json(*read->migration),
            R"({"bundle":"Terrain","required_bundles":[],"presets":["p"],"direct_link_files":["../x.so"],"editor_preload":[],)"
            R"("explicit_hosts":[{"module":"terrain","hosts":["tool"]}]})");
  auto again = parse_bounded_plugin_manifest(serialize_plugin_manifest(*read), plugin_manifest_size_limit);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);
}

TEST(PluginManifest, RefusalsCarryTheDecoderMessages) {
  // Modules is the last member, so cutting at its leading comma also drops the closing brace,
  // which is added back to keep the text valid JSON.
  std::string without_modules = minimal.substr(0, minimal.find(R"(,"modules")")) + "}";
  // Each row carries a pointer to one instantiation of decode_error, so a single table can cover
  // several record types.
  struct Case {
    std::string (*decode)(std::string_view);
    // The rows separate absent from null: a field with a default may be left out, yet null is
    // refused for it. In the array form, a short input is refused at the first missing position
    // without a default. For example, ["m","M"] stops at length 2 because hosts comes third, and a
    // LegacyMigration of five elements stops at 5 because explicit_hosts is sixth.
    std::string text, message;
  } cases[] = {
      {decode_error<PluginManifest>, without_modules, "missing field `modules`"},
      {decode_error<PluginManifest>, with(R"("exclusive":1)"),
       "unknown field `exclusive`, expected one of `schema_version`, `kind`, `id`, `version`, `publisher`, "
       "`display_name`, `description`, `category`, `license`, `documentation`, `engine_api`, `platforms`, "
       "`architectures`, `dependencies`, `capabilities`, `modules`, `resources`, `sdk_components`, "
       "`system_dependencies`, `migration`"},
      {decode_error<PluginManifest>, with(R"("migration":null)"), "invalid type: null, expected struct LegacyMigration"},
      {decode_error<PluginManifest>, with(R"("migration":"x")"),
       "invalid type: string \"x\", expected struct LegacyMigration"},
      {decode_error<PluginManifest>, with(R"("documentation":null)"), "invalid type: null, expected a sequence"},
      {decode_error<PluginManifest>, with(R"("capabilities":[{"id":"a","exclusive":null}])"),
       "invalid type: null, expected a boolean"},
      {decode_error<Capability>, R"({"exclusive":true})", "missing field `id`"},
      {decode_error<Capability>, "[]", "invalid length 0, expected struct Capability with 2 elements"},
      {decode_error<Capability>, R"(["a",true,1])", "invalid length 3, expected fewer elements in array"},
      {decode_error<ResourceMount>, R"({"id":"a"})", "missing field `source`"},
      {decode_error<ResourceMount>, R"({"id":"a","source":null})", "invalid type: null, expected a string"},
      {decode_error<ResourceMount>, R"(["a"])", "invalid length 1, expected struct ResourceMount with 2 elements"},
      {decode_error<PluginModule>, R"({"id":"m","build_target":"M","hosts":["Editor"]})",
       "unknown variant `Editor`, expected one of `runtime`, `editor`, `editor-engine`, `asset-processor`, `headless`, `tool`"},
      {decode_error<PluginModule>, R"({"id":"m","build_target":"M","hosts":[{"runtime":1}]})",
       "invalid type: integer `1`, expected unit"},
      {decode_error<PluginModule>, R"({"id":"m","build_target":"M","hosts":[{"runtime":null,"tool":null}]})",
       "invalid value: map, expected map with a single key"},
      {decode_error<PluginModule>, R"({"id":"m","hosts":[]})", "missing field `build_target`"},
      {decode_error<PluginModule>, R"(["m","M"])", "invalid length 2, expected struct PluginModule with 7 elements"},
      {decode_error<PluginModule>, R"(["m","M",[],[],[],[],[],[]])", "invalid length 8, expected fewer elements in array"},
      {decode_error<PluginModule>, R"({"id":"m","build_target":"M","hosts":[],"Requires":[]})",
       "unknown field `Requires`, expected one of `id`, `build_target`, `hosts`, `requires`, `optional`, `engine_modules`, `resources`"},
      {decode_error<LegacyModule>, R"({"module":"m"})", "missing field `hosts`"},
      {decode_error<LegacyModule>, R"(["m"])", "invalid length 1, expected struct LegacyModule with 2 elements"},
      {decode_error<LegacyMigration>, R"(["b",[],[],[],[]])", "invalid length 5, expected struct LegacyMigration with 6 elements"},
      {decode_error<LegacyMigration>, R"({"bundle":"b","required_bundles":[],"presets":[],"direct_link_files":[]})",
       "missing field `explicit_hosts`"},
      {decode_error<LegacyMigration>, R"({"bundle":"b","required_bundles":[],"presets":[],"direct_link_files":[1],"explicit_hosts":[]})",
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.text), c.message) << c.text;

  std::string bad_kind = minimal;
  // The count 15 is the length of "plugin-manifest", and the first match is the value of kind.
  bad_kind.replace(bad_kind.find("plugin-manifest"), 15, "plugin-artifact");
  EXPECT_EQ(decode_error<PluginManifest>(bad_kind), "unknown variant `plugin-artifact`, expected `plugin-manifest`");
  std::string bad_id = minimal;
  bad_id.replace(bad_id.find("org.zoq.terrain"), 15, "terrain");
  EXPECT_EQ(decode_error<PluginManifest>(bad_id), "invalid distribution metadata: invalid plugin identifier: terrain");
  // The version stands before the category in the text, but the expected message names `1`, the
  // value put in the category. Errors are therefore not reported simply in document order.
  std::string two_bad = minimal;
  two_bad.replace(two_bad.find(R"("world")"), 7, "1");
  two_bad.replace(two_bad.find(R"("1.0.0+b1")"), 10, "2");
  EXPECT_EQ(decode_error<PluginManifest>(two_bad), "invalid type: integer `1`, expected a string");
  std::string no_id = minimal;
  // Each erase takes the trailing comma too (23 and 22 characters), so the rest stays valid JSON.
  // With two required fields gone, the one earlier in field order is named.
  no_id.erase(no_id.find(R"("id":"org.zoq.terrain",)"), 23);
  no_id.erase(no_id.find(R"("publisher":"org.zoq",)"), 22);
  EXPECT_EQ(decode_error<PluginManifest>(no_id), "missing field `id`");
}

TEST(PluginManifest, ArrayForms) {
  // Array elements are matched to fields by position. These are the first nine, from
  // schema_version to license.
  const std::string head =
      R"([1,"plugin-manifest","org.zoq.a","1.0.0","org.zoq","A","d","c","MIT")";
  // Seven more elements reach modules, the last required field, so the four fields after it can be
  // left out.
  const std::string sixteen = head + R"(,[],{},["linux"],["x86_64"],[],[],[])";
  auto read = read_bounded_record<PluginManifest>(sixteen + "]", plugin_manifest_size_limit);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_FALSE(read->migration);
  EXPECT_TRUE(read->resources.empty());
  // Nine elements are given, yet the message says 10: documentation at index 9 falls back to its
  // default, and engine_api at index 10 is the first field that cannot.
  EXPECT_EQ(decode_error<PluginManifest>(head + "]"),
            "invalid length 10, expected struct PluginManifest with 20 elements");
  // Fifteen elements end at capabilities, so modules at index 15 is missing.
  EXPECT_EQ(decode_error<PluginManifest>(head + R"(,[],{},["linux"],["x86_64"],[],[]])"),
            "invalid length 15, expected struct PluginManifest with 20 elements");
  // Sixteen elements plus the remaining four fill all 20 fields, and the extra 1 makes 21.
  EXPECT_EQ(decode_error<PluginManifest>(sixteen + R"(,[],[],[],["b",[],[],[],[],[]],1])"),
            "invalid length 21, expected fewer elements in array");
}

}  // namespace
}  // namespace zoq::distribution
