/*
 * Checks decoding and compact writing of content package records against JSON assembled by hand.
 * `package_with` produces a valid document with at most one member replaced or left out, and
 * `decode_error` reduces the read to a single string for comparison. Because the text doesn't come
 * from the writer, the round trip can hold the writer to an exact key order and spacing.
 */
#include <gtest/gtest.h>

#include <string>

#include "zoq/distribution/content/content_package.hpp"

namespace zoq::distribution {
namespace {

// Gives "decoded" on success. For JSON errors it returns the decoder's bare message, without the
// prefix that `display` would add; other kinds of error are displayed whole.
template <class T>
std::string decode_error(std::string_view text) {
  auto read = read_bounded_record<T>(text, content_package_size_limit);
  if (read) return "decoded";
  if (read.error().kind() != DistributionError::Kind::Json) return read.error().display();
  // Reached only for kind Json, which is what makes taking the `JsonError` alternative valid.
  return std::get<JsonError>(read.error().value()).message();
}

// Must stay above `archive` and `inventory`: globals in one file are initialized in order, and
// both copy this text.
const std::string hex(64, 'c');
const std::string archive = R"({"format":"zip","target":{"path":"content/a.zip","size":10,"sha256":")" + hex + R"("}})";
const std::string inventory = R"([{"path":"Content/a.txt","size":3,"sha256":")" + hex + R"(","mode":420}])";

// Replaces the value of one key with raw JSON, which is inserted without quoting. An empty key
// matches no member and gives the valid document; the value "<absent>" drops the member.
std::string package_with(std::string_view replace_key, std::string_view value) {
  struct Member {
    std::string key, value;
  } members[] = {{"schema_version", "1"},
                 {"kind", R"("content-package")"},
                 {"type", R"("template")"},
                 {"id", R"("org.zoq.first-person")"},
                 {"version", R"("2.1.0-rc.1")"},
                 {"name", R"("First person")"},
                 {"engine_api", R"({"min_inclusive":"5.0.0","max_exclusive":"6.0.0"})"},
                 {"required_components", R"(["runtime","editor"])"},
                 {"archive", archive},
                 {"inventory", inventory}};
  std::string text = "{";
  for (const auto& m : members) {
    std::string v = m.key == replace_key ? std::string(value) : m.value;
    if (v == "<absent>") continue;
    // Looks at the text so far, not at the member's position, so dropping the first member leaves
    // no stray comma.
    if (text.size() > 1) text += ",";
    text += "\"" + m.key + "\":" + v;
  }
  return text + "}";
}

TEST(ContentPackage, CompactWriterRoundTrips) {
  const std::string text = package_with("", "");
  auto read = read_bounded_record<ContentPackage>(text, content_package_size_limit);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->type, ContentKind::template_);
  EXPECT_EQ(read->version.pre, "rc.1");
  EXPECT_EQ(serialize_content_package(*read), text);
  auto again = read_bounded_record<ContentPackage>(serialize_content_package(*read), content_package_size_limit);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);
  // Decoding doesn't insist on any required component; an empty list is read as it stands.
  EXPECT_EQ(decode_error<ContentPackage>(package_with("required_components", "[]")), "decoded");
}

TEST(ContentPackage, RefusalsCarryTheDecoderMessages) {
  struct Case {
    std::string key, value, message;
  } cases[] = {
      {"inventory", "<absent>", "missing field `inventory`"},
      {"schema_version", "<absent>", "missing field `schema_version`"},
      {"engine_api", "<absent>", "missing field `engine_api`"},
      {"required_components", "null", "invalid type: null, expected a sequence"},
      {"type", R"("Sample")", "unknown variant `Sample`, expected `sample` or `template`"},
      {"kind", R"("plugin-manifest")", "unknown variant `plugin-manifest`, expected `content-package`"},
      {"id", R"("first-person")", "invalid distribution metadata: invalid plugin identifier: first-person"},
      {"name", "null", "invalid type: null, expected a string"},
      {"engine_api", "null", "invalid type: null, expected struct VersionRange"},
      {"archive", "null", "invalid type: null, expected struct Archive"},
      {"inventory", "[null]", "invalid type: null, expected struct FileEntry"},
      {"schema_version", "\"1\"", "invalid type: string \"1\", expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<ContentPackage>(package_with(c.key, c.value)), c.message) << c.key;
  // Compared with the version parser's own error, so the decoder must pass that message on
  // unchanged.
  EXPECT_EQ(decode_error<ContentPackage>(package_with("version", R"("2.1")")),
            parse_plugin_version("2.1").error().display());
  // Inserts the extra member just after the opening brace. "Name" is unknown although `name`
  // exists, so keys are matched by case.
  EXPECT_EQ(decode_error<ContentPackage>(package_with("", "") .insert(1, R"("Name":"x",)")),
            "unknown field `Name`, expected one of `schema_version`, `kind`, `type`, `id`, `version`, `name`, "
            "`engine_api`, `required_components`, `archive`, `inventory`");
  // An array is measured against the number of fields, so the complaint is about length, not type.
  EXPECT_EQ(decode_error<ContentPackage>("[1]"), "invalid length 1, expected struct ContentPackage with 10 elements");
}

}  // namespace
}  // namespace zoq::distribution
