/*
 * Tests the JSON form of the plugin environment index: one document is read and written back as
 * indented text, and a table of small variations must give the exact decoder messages. Decoding
 * here covers the shape of the record, not the rules for its roots.
 */
#include "zoq/distribution/plugin_environment/plugin_environment_index.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zoq::distribution {
namespace {

// Gives "decoded", the bare message of a JSON error, or the display text of another error, so
// success and refusal fit in one table column.
template <class T>
std::string decode_error(std::string_view text) {
  auto read = read_bounded_record<T>(text, plugin_environment_index_size_limit);
  if (read) return "decoded";
  if (read.error().kind() != DistributionError::Kind::Json) return read.error().display();
  return std::get<JsonError>(read.error().value()).message();
}

TEST(PluginEnvironmentIndex, DecodesAndRefuses) {
  auto index = read_bounded_record<PluginEnvironmentIndex>(
      R"({"schema_version":1,"kind":"plugin-environment","roots":["/store/objects/a","../b"]})",
      plugin_environment_index_size_limit);
  ASSERT_TRUE(index);
  // A root with a parent step decodes unchanged, so code that turns roots into paths has to judge
  // them itself.
  EXPECT_EQ(index->roots[1].unchecked_text(), "../b");
  // Pins the written form: two blanks for each level, members in fixed order and no final line
  // break.
  EXPECT_EQ(write_pretty_json(*index),
            "{\n  \"schema_version\": 1,\n  \"kind\": \"plugin-environment\",\n  \"roots\": [\n    "
            "\"/store/objects/a\",\n    \"../b\"\n  ]\n}");
  struct Case {
    std::string text, message;
  } cases[] = {
      {R"({"schema_version":1,"kind":"plugin-environment","roots":[]})", "decoded"},
      {R"({"schema_version":1,"kind":"plugin-environment"})", "missing field `roots`"},
      {R"({"schema_version":1,"roots":[]})", "missing field `kind`"},
      {R"({"kind":"plugin-environment","roots":[]})", "missing field `schema_version`"},
      {R"({"schema_version":1,"kind":"plugin-environments","roots":[]})",
       "unknown variant `plugin-environments`, expected `plugin-environment`"},
      {R"({"schema_version":1,"kind":"plugin-environment","roots":[null]})", "invalid type: null, expected a string"},
      {R"({"schema_version":1,"kind":"plugin-environment","roots":null})", "invalid type: null, expected a sequence"},
      {R"({"schema_version":1,"kind":"plugin-environment","roots":[],"root":[]})",
       "unknown field `root`, expected one of `schema_version`, `kind`, `roots`"},
      {R"([1,"plugin-environment"])", "invalid length 2, expected struct PluginEnvironmentIndex with 3 elements"},
      {"null", "invalid type: null, expected struct PluginEnvironmentIndex"},
  };
  // The text is printed on failure because the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(decode_error<PluginEnvironmentIndex>(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace zoq::distribution
