/*
 * Tests how plugin artifact documents are decoded from JSON: the object and array forms, the exact
 * refusal texts and the size limit. members() holds one valid document as ordered name and value
 * pairs, object() joins them into text with one value replaced or dropped on request, and
 * decode_error() turns the parser's result into a string that a table can compare. Several tests
 * then edit that text by searching for substrings, so they depend on the spelling and order the
 * two helpers produce.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "zoq/distribution/plugin/plugin_artifact.hpp"

namespace zoq::distribution {
namespace {

// Yields "decoded" on success, the bare decoder message for a JSON error and the full display text
// for another kind. This is why a bad plugin identifier shows the prefix "invalid distribution
// metadata:" in the table while a missing field does not.
std::string decode_error(std::string_view text) {
  auto read = parse_bounded_plugin_artifact(text, plugin_artifact_size_limit);
  if (read) return "decoded";
  if (read.error().kind() != DistributionError::Kind::Json) return read.error().display();
  return std::get<JsonError>(read.error().value()).message();
}

const std::string hex(64, 'e');
// Must stay below hex, since namespace-scope strings in one source file are initialised in the
// order they are written.
const std::string target = R"({"path":"plugins/artifacts/t/plugin.json","size":5,"sha256":")" + hex + R"("})";

// The order matters: the array form carries no names and is read by position, and the last value
// must stay [] for the cut that makes a fourteen-element array.
std::vector<std::pair<std::string, std::string>> members() {
  return {{"schema_version", "1"},
          {"kind", R"("plugin-artifact")"},
          {"plugin", R"("org.zoq.terrain")"},
          {"version", R"("1.0.0")"},
          {"package", R"("terrain")"},
          {"artifact", R"("terrain-linux")"},
          {"plugin_manifest", target},
          {"source_revision", R"("abc")"},
          {"plugin_build", R"("b1")"},
          {"native", R"({"engine_build":"e","abi":"a","platform":"linux","architecture":"x86_64","configuration":"dev"})"},
          {"dependencies", R"([{"package":"noise","version":{"exact":"0.1.0"}}])"},
          {"modules", R"([{"id":"terrain","path":"lib/libterrain.so"}])"},
          {"resources", R"([{"id":"c","source":"Content"}])"},
          {"archive", R"({"format":"zip","target":)" + target + "}"},
          {"inventory", "[]"}};
}

// The default empty key matches no member, so the plain call gives the valid document. A
// replacement is raw JSON, so a string value needs its own quotes.
std::string object(std::string_view key = "", std::string_view value = "", bool reverse = false) {
  auto list = members();
  if (reverse) std::reverse(list.begin(), list.end());
  std::string text = "{";
  for (const auto& [k, v] : list) {
    std::string val = k == key ? std::string(value) : v;
    if (val == "<absent>") continue;
    // The text starts as a single brace, so a length above 1 means a member was already written.
    // Testing the length instead of the loop position keeps the commas right when the first member
    // is dropped.
    if (text.size() > 1) text += ",";
    text += "\"" + k + "\":" + val;
  }
  return text + "}";
}

TEST(PluginArtifact, ObjectReversedAndArrayFormsAgree) {
  auto a = parse_bounded_plugin_artifact(object(), plugin_artifact_size_limit);
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->modules[0].path.unchecked_text(), "lib/libterrain.so");
  EXPECT_EQ(a->dependencies[0].version.exact->text(), "0.1.0");
  auto b = parse_bounded_plugin_artifact(object("", "", true), plugin_artifact_size_limit);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  std::string array = "[";
  for (const auto& [k, v] : members()) array += (array.size() > 1 ? "," : "") + v;
  auto c = parse_bounded_plugin_artifact(array + "]", plugin_artifact_size_limit);
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(*a, *c);
  // The array is still open here and ends in the empty inventory, so cutting at the last ",[]" and
  // closing it again leaves 14 of the 15 elements.
  std::string fourteen = array.substr(0, array.rfind(",[]")) + "]";
  EXPECT_EQ(decode_error(fourteen), "invalid length 14, expected struct PluginArtifact with 15 elements");
}

TEST(PluginArtifact, RefusalsCarryTheDecoderMessages) {
  std::string no_native_no_kind = object("native", "<absent>");
  // The 25 characters are the kind member with its trailing comma. With both kind and native gone,
  // the message must name kind, the earlier of the two in the field order.
  no_native_no_kind.erase(no_native_no_kind.find(R"("kind":"plugin-artifact",)"), 25);
  struct Case {
    std::string text, message;
  } cases[] = {
      {no_native_no_kind, "missing field `kind`"},
      {object("inventory", "<absent>"), "missing field `inventory`"},
      {object("native", "null"), "invalid type: null, expected struct NativeCompatibility"},
      {object("kind", R"("plugin-manifest")"), "unknown variant `plugin-manifest`, expected `plugin-artifact`"},
      {object("kind", R"({"plugin-artifact":1})"), "invalid type: integer `1`, expected unit"},
      {object("plugin", R"("terrain")"), "invalid distribution metadata: invalid plugin identifier: terrain"},
      {object("schema_version", "1.0"), "invalid type: floating point `1.0`, expected u32"},
      {object("schema_version", "-1"), "invalid value: integer `-1`, expected u32"},
      {object("modules", R"([["a"]])"), "invalid length 1, expected struct ModuleFile with 2 elements"},
      {object("modules", R"([["a","b","c"]])"), "invalid length 3, expected fewer elements in array"},
      {object("modules", R"([{"id":"a","path":null}])"), "invalid type: null, expected a string"},
      {object("dependencies", R"([{"package":"p"}])"), "missing field `version`"},
      {object("dependencies", R"([{"package":"p","version":{},"Version":{}}])"),
       "unknown field `Version`, expected `package` or `version`"},
      {object("resources", R"([{"id":"a"}])"), "missing field `source`"},
      {object("archive", "null"), "invalid type: null, expected struct Archive"},
      {object("plugin_manifest", "[]"), "invalid length 0, expected struct Target with 3 elements"},
      {object("native", R"({"engine_build":"e","abi":{"id":"a"},"platform":"linux","architecture":"x86_64","configuration":"dev"})"),
       "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.text), c.message) << c.text;

  // Two faults at once show which is reported: the plugin identifier wins over the version text.
  std::string plugin_and_version = object("plugin", R"("bad")");
  plugin_and_version.replace(plugin_and_version.find(R"("1.0.0")"), 7, R"("x")");
  EXPECT_EQ(decode_error(plugin_and_version), "invalid distribution metadata: invalid plugin identifier: bad");
  // Here the bad version stands before the null archive in the text, yet the archive is reported,
  // so the version text is checked after the JSON shapes.
  std::string version_and_archive = object("archive", "null");
  version_and_archive.replace(version_and_archive.find(R"("version":"1.0.0")"), 17, R"("version":"x")");
  EXPECT_EQ(decode_error(version_and_archive), "invalid type: null, expected struct Archive");
  // An enum value may also be a map with one key and null as its content; the table above refuses
  // the same map with 1 inside.
  EXPECT_EQ(decode_error(object("kind", R"({"plugin-artifact":null})")), "decoded");
  // Decoding takes any schema number that fits the type, so a caller can't rely on it to refuse
  // version 2.
  EXPECT_EQ(decode_error(object("schema_version", "2")), "decoded");
  std::string unknown = object();
  // Position 1 is just after the opening brace, and the inserted member brings its own comma.
  unknown.insert(1, R"("Plugin":"x",)");
  EXPECT_EQ(decode_error(unknown),
            "unknown field `Plugin`, expected one of `schema_version`, `kind`, `plugin`, `version`, `package`, "
            "`artifact`, `plugin_manifest`, `source_revision`, `plugin_build`, `native`, `dependencies`, `modules`, "
            "`resources`, `archive`, `inventory`");
}

TEST(PluginArtifact, SizeLimitComesFirst) {
  // Blanks alone are not valid JSON, so getting the size message shows that the length is checked
  // before the text is parsed.
  std::string text(plugin_artifact_size_limit + 1, ' ');
  EXPECT_EQ(parse_bounded_plugin_artifact(text, plugin_artifact_size_limit).error().message(),
            metadata_size_limit_message);
  // Trailing blanks are legal JSON, so padding reaches the limit without changing the document; a
  // text of exactly the limit is accepted.
  std::string exact = object();
  exact.resize(plugin_artifact_size_limit, ' ');
  EXPECT_TRUE(parse_bounded_plugin_artifact(exact, plugin_artifact_size_limit));
}

}  // namespace
}  // namespace zoq::distribution
