/*
 * Pins how a project manifest is accepted or refused, down to the exact message. The tests climb
 * through three entry points: parse_project_manifest_text takes a string, decode_project_manifest
 * takes raw bytes and adds the byte order mark and UTF-8 rules, and read_project_manifest takes a
 * file or directory and adds location, size and access rules. The string helpers stack up:
 * manifest() wraps field lines in a root, with() appends lines to the required fields, and
 * refusal() reduces a parse to its message. Since messages are compared whole, a new wording or a
 * changed order of checks shows up here.
 */
#include "zoq/core/project/project_manifest.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::project {
namespace {

using zoq::testing::TempDir;
using zoq::testing::write_file;

// The normalized spelling: lowercase, hyphenated, without braces. Parsed ids are compared with it
// however the manifest spelled them.
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A manifest of the given field lines inside the root.
std::string manifest(std::string_view fields) { return "Project\n{\n" + std::string(fields) + "}\n"; }

// The ID is in capitals and braces on purpose, so a test that compares the parsed id with kId also
// covers normalization.
constexpr std::string_view kRequired =
    "  unsigned_int32 %FormatVersion{1}\n"
    "  string %ID{\"{0F8FAD5B-D9CB-469F-A165-70867728950E}\"}\n"
    "  unsigned_int32 %EngineVersion{1, 4, 0}\n"
    "  string %Name{\"Demo\"}\n";

// The extra text lands after the four required fields, so a case built this way fails because of
// what it adds and not because something is missing. The result ends in a closing brace and a line
// feed, which the size test relies on when it trims the text.
std::string with(std::string_view extra) { return manifest(std::string(kRequired) + std::string(extra)); }

// Accepted text yields a marker string instead of reading an error that isn't there, so a case
// that wrongly passes fails its comparison with a readable value.
std::string refusal(std::string_view text) {
  auto parsed = parse_project_manifest_text(text, "/p/zoqProject");
  return parsed ? std::string("(accepted)") : parsed.error().display();
}

TEST(ProjectManifestText, Accepted) {
  auto parsed = parse_project_manifest_text(with("  string %Description{\"About\"}\n"), "/p/zoqProject");
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed->id, kId);
  EXPECT_EQ(parsed->name, "Demo");
  EXPECT_EQ(parsed->description, "About");
  // The list {1, 4, 0} is joined with dots.
  EXPECT_EQ(parsed->engine_version, "1.4.0");
  EXPECT_EQ(parsed->manifest_path, "/p/zoqProject");
  EXPECT_FALSE(parsed->plugin_requirements);
  // Neither plugin path is in the text, so these two are defaults, while absent plugin
  // requirements stay unset.
  EXPECT_EQ(parsed->runtime_plugins, "RuntimeConfigs/Plugins.ddl");
  EXPECT_EQ(parsed->plugin_selection, "Editor/PluginSelection.ddl");
}

// One manifest per refusal message, and which of two faults is reported.
TEST(ProjectManifestText, RefusalTable) {
  // The table also fixes the order of checks. Field types come before presence: a lone ID of the
  // wrong type is reported as such, not as a missing FormatVersion. After that FormatVersion, ID,
  // Name and EngineVersion are each looked up and validated before the next one, so version 2 on
  // its own gives the version message and not "Missing ID". Duplicates are found by name across $
  // and %, and for unknown fields such as Custom too. FormatVersion has to be written as a plain
  // 1, so 01 and +1 are refused.
  const std::pair<std::string, std::string_view> cases[] = {
      {"Project { \"x", "Unclosed OpenDDL string"},
      {with("  string %Description{\"\\q\"}\n"), "Unsupported or invalid OpenDDL string escape"},
      {with("/* open"), "Unclosed OpenDDL comment"},
      {"", "Expected one Project root"},
      {"Project", "Expected one Project root"},
      {"Root { }", "Expected one Project root"},
      {"x Project { }", "Expected one Project root"},
      {"Project $Name { }", "Expected one Project root"},
      {"Project {", "Expected OpenDDL field"},
      {"Project { string %Name{\"a\"}", "Expected OpenDDL field"},
      {"Project { , }", "Expected OpenDDL field"},
      {"Project { \"s\" }", "Expected OpenDDL field"},
      {"Project { string }", "Expected field body"},
      {"Project { string Name {\"a\"} }", "Expected field body"},
      {"Project { string %Name", "Expected field body"},
      {"Project { string %Name { \"a\" ", "Unclosed OpenDDL field"},
      {"Project { string %Name { { } ", "Unclosed OpenDDL field"},
      {with("  string $Name{\"Other\"}\n"), "Duplicate field Name"},
      {with("  x %Custom{} y %Custom{}\n"), "Duplicate field Custom"},
      {with("") + ",", "Unexpected content after Project root"},
      {with("") + "Project { }", "Unexpected content after Project root"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n  unsigned_int32 %ID{1}\n"), "Incorrect type for ID"},
      {manifest("  unsigned_int32 %ID{1}\n"), "Incorrect type for ID"},
      {with("  float %Description{\"x\"}\n"), "Incorrect type for Description"},
      {with("  string %Description{\"a\" \"b\"}\n"), "Expected exactly one string value"},
      {with("  string %Description{}\n"), "Expected exactly one string value"},
      {with("  string %Description{word}\n"), "Expected exactly one string value"},
      {with("  string %DataDirectories{\"\"}\n"), "Invalid relative path in DataDirectories"},
      {with("  string %PluginSelection{\"/abs\"}\n"), "Invalid relative path in PluginSelection"},
      {with("  string %RuntimePlugins{\"a/../b\"}\n"), "Invalid relative path in RuntimePlugins"},
      {with("  string %AssetProfiles{\"a//b\"}\n"), "Invalid relative path in AssetProfiles"},
      {with("  string %CppSettings{\"a\\\\b\"}\n"), "Invalid relative path in CppSettings"},
      {with("  string %DefaultScene{\"./x\"}\n"), "Invalid relative path in DefaultScene"},
      {with("  string %PluginRequirements{\"C:/x.json\"}\n"), "Invalid relative path in PluginRequirements"},
      {with("  string %PluginRequirements{\"../x.json\"}\n"), "Invalid relative path in PluginRequirements"},
      {with("  string %PluginRequirements{\"dir/\"}\n"), "Invalid relative path in PluginRequirements"},
      {manifest(""), "Missing FormatVersion"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n"), "Missing ID"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n  string %ID{\"" + std::string(kId) + "\"}\n"), "Missing Name"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n  string %ID{\"" + std::string(kId) +
                "\"}\n  string %Name{\"n\"}\n"),
       "Missing EngineVersion"},
      {manifest("  unsigned_int32 %FormatVersion{2}\n"), "Unsupported Project format version"},
      {manifest("  unsigned_int32 %FormatVersion{01}\n"), "Unsupported Project format version"},
      {manifest("  unsigned_int32 %FormatVersion{+1}\n"), "Unsupported Project format version"},
      {manifest("  unsigned_int32 %FormatVersion{1,}\n"), "Unsupported Project format version"},
      {manifest("  unsigned_int32 %FormatVersion{\"1\"}\n"), "Unsupported Project format version"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n  string %ID{\"not-a-uuid\"}\n"), "Invalid project UUID"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n  string %ID{\"0f8fad5b-d9cb-469f-a165-70867728950\"}\n"),
       "Invalid project UUID"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n  string %ID{\"0f8fad5bd-9cb-469f-a165-70867728950e\"}\n"),
       "Invalid project UUID"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n  string %ID{\"{00000000-0000-0000-0000-000000000000}\"}\n"),
       "Project UUID must not be zero"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n  string %ID{\"" + std::string(kId) +
                "\"}\n  string %Name{\" \\t\\u3000\"}\n"),
       "Project name must not be empty"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n  string %ID{\"" + std::string(kId) +
                "\"}\n  string %Name{\"n\"}\n  unsigned_int32 %EngineVersion{1, 2, 3, 4}\n"),
       "EngineVersion must contain three unsigned integers"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n  string %ID{\"" + std::string(kId) +
                "\"}\n  string %Name{\"n\"}\n  unsigned_int32 %EngineVersion{1, 2, 3,}\n"),
       "EngineVersion must contain three unsigned integers"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n  string %ID{\"" + std::string(kId) +
                "\"}\n  string %Name{\"n\"}\n  unsigned_int32 %EngineVersion{\"1.2.3\"}\n"),
       "EngineVersion must contain three unsigned integers"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n  string %ID{\"" + std::string(kId) +
                "\"}\n  string %Name{\"n\"}\n  unsigned_int32 %EngineVersion{1, 2, x}\n"),
       "Invalid engine version"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n  string %ID{\"" + std::string(kId) +
                "\"}\n  string %Name{\"n\"}\n  unsigned_int32 %EngineVersion{1.1, 2, 3}\n"),
       "Invalid engine version"},
      // Of two faults, the first in checking order is reported.
      {manifest("  unsigned_int32 %Name{1}\n"), "Incorrect type for Name"},
      {manifest("  string %ID{\"x\"}\n  unsigned_int32 %FormatVersion{2}\n"), "Unsupported Project format version"},
      {manifest("  unsigned_int32 %FormatVersion{1}\n  string %ID{\"x\"}\n  string %Name{\"\"}\n"),
       "Invalid project UUID"},
  };
  // The manifest text is streamed into the failure message because the cases have no names of
  // their own.
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal(text), message) << text;
}

TEST(ProjectManifestText, LenientUuidForms) {
  // Case, hyphens, a urn:uuid: prefix, surrounding spaces and repeated braces make no difference.
  // Hyphens may be left out altogether but not moved: the refusal table has an ID with 32 digits
  // and four hyphens, grouped 9-3-4-4-12, that is invalid.
  const std::string_view forms[] = {
      "0f8fad5b-d9cb-469f-a165-70867728950e",
      "{0f8fad5b-d9cb-469f-a165-70867728950e}",
      "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "0f8fad5bd9cb469fa16570867728950e",
      "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
      "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e",
      "{{0f8fad5b-d9cb-469f-a165-70867728950e}}",
      " { 0f8fad5b-d9cb-469f-a165-70867728950e } ",
  };
  for (std::string_view form : forms) {
    // The fields share one line here, which shows that spaces separate them as well as line feeds
    // do.
    auto parsed = parse_project_manifest_text(
        manifest("unsigned_int32 %FormatVersion{1} string %ID{\"" + std::string(form) +
                 "\"} string %Name{\"n\"} unsigned_int32 %EngineVersion{1,2,3}"),
        "/p/zoqProject");
    ASSERT_TRUE(parsed) << form << ": " << parsed.error().display();
    EXPECT_EQ(parsed->id, kId) << form;
  }
}

TEST(ProjectManifestText, FieldsKeptAsWritten) {
  // Gathers input that looks wrong but is accepted. A name keeps its outer spaces, although one
  // made of whitespace alone is refused. Empty PluginRequirements and DefaultScene are allowed,
  // unlike the empty DataDirectories in the refusal table. Unnamed and unknown fields are skipped,
  // and the %Name nested inside Custom does not count as a duplicate of the project's own name.
  auto parsed = parse_project_manifest_text(
      manifest("unsigned_int32 %FormatVersion{1} string %ID{\"" + std::string(kId) +
               "\"} string $Name{\"  Spaced  \"} unsigned_int32 %EngineVersion{01, +2, 3}"
               " string %PluginRequirements{\"\"} string %DefaultScene{\"\"}"
               " string %RuntimePlugins{\"Cfg/.hidden/R\xC3\xA9.ddl\"} string %PluginSelection{\"Sel.ddl\"}"
               " float {x y { } } Custom { %Name{\"nested\"} } other %Unknown{1 2 3}"),
      "/p/zoqProject");
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed->name, "  Spaced  ");
  // Version parts must be unsigned integers but are joined as written, so {01, +2, 3} becomes
  // "01.+2.3" and not "1.2.3".
  EXPECT_EQ(parsed->engine_version, "01.+2.3");
  // An empty string counts as no requirements file at all.
  EXPECT_FALSE(parsed->plugin_requirements);
  EXPECT_EQ(parsed->runtime_plugins, "Cfg/.hidden/R\xC3\xA9.ddl");
  EXPECT_EQ(parsed->plugin_selection, "Sel.ddl");
}

TEST(ProjectManifestText, JsonForm) {
  // The values are positional, so they follow the member order of ProjectManifest. The last one,
  // the plugin selection, has no counterpart in the JSON below.
  ProjectManifest m{std::string(kId), "N", "D", "1.2.3", "/p/zoqProject", "R.json", "RuntimeConfigs/Plugins.ddl",
                    "Editor/PluginSelection.ddl"};
  EXPECT_EQ(project_manifest_json(m).dump(),
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"N","description":"D","engine_version":"1.2.3",)"
            R"("manifest_path":"/p/zoqProject","plugin_requirements":"R.json","runtime_plugins":"RuntimeConfigs/Plugins.ddl"})");
  m.plugin_requirements.reset();
  EXPECT_TRUE(project_manifest_json(m)["plugin_requirements"].is_null());
}

TEST(ProjectRelativePath, Rule) {
  // Paths are judged segment by segment between slashes. Empty, "." and ".." segments are refused,
  // so "a//b", "a/" and "/a" fail, while "..x/y" passes because "..x" is an ordinary name.
  // Backslashes and colons are refused even in the middle, which rules out drive prefixes such as
  // "C:/a".
  const std::pair<std::string_view, bool> cases[] = {
      {"a", true},         {"a/b.json", true},   {".hidden/x", true}, {"..x/y", true},
      {"with space/\xC3\xA9", true}, {"A/B", true}, {"", false},      {"/a", false},
      {"\\a", false},      {">a", false},        {"a\\b", false},     {"C:/a", false},
      {"a:b", false},      {"a//b", false},      {"a/", false},       {".", false},
      {"..", false},       {"a/./b", false},     {"a/..", false},     {"../a", false},
  };
  for (const auto& [value, valid] : cases) EXPECT_EQ(is_valid_project_relative_path(value), valid) << value;
}

TEST(ProjectManifestDecode, ByteOrderMarksAndEncoding) {
  const std::string text = with("");
  // Both leading marks are dropped, not just the first.
  auto twice = decode_project_manifest("\xEF\xBB\xBF\xEF\xBB\xBF" + text, "/p/zoqProject");
  ASSERT_TRUE(twice) << twice.error().display();
  EXPECT_EQ(twice->name, "Demo");
  // Inside the text a mark is ordinary content, so it breaks up the word Project and no root is
  // found.
  EXPECT_EQ(decode_project_manifest("Pro\xEF\xBB\xBFject {}", "/p").error().display(), "Expected one Project root");
  // The bad byte sits in a trailing comment that the parser would skip, so the encoding check has
  // to cover the whole input.
  EXPECT_EQ(decode_project_manifest(text + "// \xFF\n", "/p").error().display(), "Project manifest is not UTF-8");
  // These three bytes encode the surrogate U+D800, which UTF-8 forbids although the bit pattern is
  // well formed.
  EXPECT_EQ(decode_project_manifest("\xED\xA0\x80", "/p").error().display(), "Project manifest is not UTF-8");
}

class ProjectManifestFile : public ::testing::Test {
 protected:
  TempDir dir;
  // Expected paths are resolved as well, since the temporary directory may itself lie behind a
  // symbolic link.
  std::filesystem::path canonical(const std::filesystem::path& p) { return std::filesystem::canonical(p); }
};

TEST_F(ProjectManifestFile, DirectoryAndFileGiveTheSameManifest) {
  write_file(dir / "game/zoqProject", with(""));
  std::filesystem::create_directory_symlink(dir / "game", dir / "link");
  // Goes in through the link and names the directory, while the other read names the file itself.
  // Equal results mean manifest_path is resolved and does not depend on the route taken.
  auto by_dir = read_project_manifest(dir / "link");
  auto by_file = read_project_manifest(dir / "game/zoqProject");
  ASSERT_TRUE(by_dir) << by_dir.error().display();
  ASSERT_TRUE(by_file) << by_file.error().display();
  EXPECT_EQ(*by_dir, *by_file);
  EXPECT_EQ(by_file->manifest_path, canonical(dir / "game/zoqProject"));
}

TEST_F(ProjectManifestFile, LocationRefusals) {
  write_file(dir / "a/ZOQPROJECT", with(""));
  write_file(dir / "b/zoqProject.txt", with(""));
  // A directory with the right name, so the name alone is not enough to be accepted.
  std::filesystem::create_directories(dir / "c/zoqProject");
  const std::string_view kSelect = "Select an zoqProject file or its directory";
  EXPECT_EQ(read_project_manifest(dir / "a/ZOQPROJECT").error().display(), kSelect);
  EXPECT_EQ(read_project_manifest(dir / "b/zoqProject.txt").error().display(), kSelect);
  EXPECT_EQ(read_project_manifest(dir / "c").error().display(), kSelect);
  // A name typed in another case that does not exist on disk is an I/O error.
  auto missing = read_project_manifest(dir / "a/zoqproject");
  ASSERT_FALSE(missing);
  // The error kind matters as well as the text: a failed lookup is an IoError, apart from the
  // refusals above that ask for another selection.
  EXPECT_TRUE(std::holds_alternative<IoError>(missing.error().value()));
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
  // A FIFO with the right name is not a regular file. A plain blocking open for reading would wait
  // for a writer, so it has to be refused without hanging.
  ASSERT_EQ(::mkfifo((dir / "d").c_str(), 0600), 0);
  std::filesystem::rename(dir / "d", dir / "zoqProject");
  EXPECT_EQ(read_project_manifest(dir / "zoqProject").error().display(), kSelect);
}

TEST_F(ProjectManifestFile, SizeLimitIsExactlyOneMebibyte) {
  // The text ends with "// ", a closing brace and a line feed. Once the last two are cut off, it
  // stops inside an open comment that can take padding of any length without changing the
  // manifest.
  std::string text = with("// ");
  text.pop_back();  // drop the final line feed so the padding ends the comment
  text = text.substr(0, text.size() - 1);  // and the closing brace, re-added below
  // The line feed ends the padded comment. Without it the brace would be part of the comment and
  // the root would stay open.
  const std::string tail = "\n}";
  // The padding is the limit minus both other parts, so the three add up to the limit exactly.
  std::string exact = text + std::string(kProjectManifestLimit - text.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), kProjectManifestLimit);
  write_file(dir / "ok/zoqProject", exact);
  auto accepted = read_project_manifest(dir / "ok");
  ASSERT_TRUE(accepted) << accepted.error().display();
  EXPECT_EQ(accepted->name, "Demo");

  // A space after the root is harmless to the parser, so the one byte over the limit is the sole
  // cause of the refusal.
  write_file(dir / "big/zoqProject", exact + " ");
  EXPECT_EQ(read_project_manifest(dir / "big").error().display(), "Project manifest exceeds 1 MiB");
}

TEST_F(ProjectManifestFile, EncodingAndPathRefusals) {
  // 0xC3 starts a two-byte sequence, but 0x28 is "(" and not a continuation byte.
  write_file(dir / "bytes/zoqProject", with("// \xC3\x28\n"));
  EXPECT_EQ(read_project_manifest(dir / "bytes").error().display(), "Project manifest is not UTF-8");

  // Linux file names are plain bytes, so such a directory can exist even though its path is not
  // valid text. The manifest itself is good, which leaves the path as the reason.
  write_file(dir / "n\xFFme/zoqProject", with(""));
  EXPECT_EQ(read_project_manifest(dir / "n\xFFme").error().display(), "Project path is not Unicode");
  // The size check comes before the path check.
  write_file(dir / "n\xFEme/zoqProject", std::string(kProjectManifestLimit + 1, ' '));
  EXPECT_EQ(read_project_manifest(dir / "n\xFEme").error().display(), "Project manifest exceeds 1 MiB");
}

TEST_F(ProjectManifestFile, UnreadableFileIsIo) {
  // Root bypasses permission bits, so the read would succeed and the test would fail for no
  // reason.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads everything";
  write_file(dir / "p/zoqProject", with(""));
  // Deleting a file needs rights on its directory and not on the file, so cleanup still works.
  std::filesystem::permissions(dir / "p/zoqProject", std::filesystem::perms::none);
  auto result = read_project_manifest(dir / "p");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace zoq::core::project
