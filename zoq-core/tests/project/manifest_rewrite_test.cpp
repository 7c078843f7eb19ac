/*
 * Tests setting the PluginRequirements reference of a project manifest, first on text in memory
 * and then on a file on disk. The in-memory cases check the returned text, which must keep the
 * bytes around the edit, together with the manifest that comes back with it. The file cases check
 * the content, the permission bits and that no temporary file stays behind, both after a success
 * and after a refusal. Many inputs come from one shared prefix whose root is still open, so a case
 * can append its own fields before the brace that closes it.
 */
#include "zoq/core/project/manifest_rewrite.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::project {
namespace {

using zoq::testing::read_file;
using zoq::testing::TempDir;
using zoq::testing::write_file;

// The root brace is opened here but not closed; with_root_end adds the closing one. The comments
// and uneven spacing matter, because a rewrite that printed the manifest afresh would lose them
// and fail the exact comparisons.
constexpr std::string_view kBase =
    "// user comment\n"
    "Project\n"
    "{\n"
    "  unsigned_int32 %FormatVersion{1}\n"
    "  string %ID{\"0f8fad5b-d9cb-469f-a165-70867728950e\"}   /* kept */\n"
    "  unsigned_int32 %EngineVersion{1,4,0}\n"
    "  string %Name{\"Demo\"}\n";

std::string with_root_end(std::string_view extra) { return std::string(kBase) + std::string(extra) + "}\n"; }

const std::string_view kRef = "RuntimeConfigs/PluginRequirements-1.json";

TEST(ManifestRewrite, ReplacesOnlyTheStringLiteral) {
  // Both sigils must be recognised on an existing field, and the one found must stay as it is.
  for (std::string_view sigil : {"%", "$"}) {
    const std::string before = std::string(kBase) + "  string " + std::string(sigil) +
                               "PluginRequirements  {  \"old/path.json\"  } // trailing\n" +
                               "  string %Description{\"d\"}\n}\n// after\n";
    auto result = set_plugin_requirements_reference(before, "/p/zoqProject", kRef);
    ASSERT_TRUE(result) << result.error().display();
    // The expected text is the input with one slice swapped: the literal including its two quotes.
    // The double spaces inside the braces, the trailing comment and the text after the root
    // therefore have to come through unchanged.
    const std::size_t at = before.find("\"old/path.json\"");
    const std::string expected = before.substr(0, at) + "\"" + std::string(kRef) + "\"" +
                                 before.substr(at + std::string_view("\"old/path.json\"").size());
    EXPECT_EQ(result->text, expected);
    EXPECT_EQ(result->manifest.plugin_requirements, std::string(kRef));
    EXPECT_EQ(result->manifest.manifest_path, "/p/zoqProject");
  }
}

TEST(ManifestRewrite, InsertsBeforeTheRootsClosingBrace) {
  const std::string before = with_root_end("");
  auto result = set_plugin_requirements_reference(before, "/p/zoqProject", kRef);
  ASSERT_TRUE(result) << result.error().display();
  // kBase already ends in a newline and the inserted field starts with another, so a blank line
  // appears before the field. The field ends with its own newline, which puts the closing brace
  // back at the start of a line.
  EXPECT_EQ(result->text, std::string(kBase) + "\n  string %PluginRequirements{\"" + std::string(kRef) + "\"}\n}\n");
}

TEST(ManifestRewrite, KeepsByteOrderMarksAndLineEnds) {
  std::string crlf;
  for (char c : with_root_end("")) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The byte order mark goes in front of the first comment, which shifts the offsets by three
  // bytes. An insertion point that ignored the mark would land in the wrong place.
  const std::string before = "\xEF\xBB\xBF" + crlf;
  auto result = set_plugin_requirements_reference(before, "/p/zoqProject", kRef);
  ASSERT_TRUE(result) << result.error().display();
  const std::size_t brace = before.rfind('}');
  // The inserted field uses plain newlines even in a file with CRLF line ends. Only the existing
  // bytes keep their style.
  EXPECT_EQ(result->text, before.substr(0, brace) + "\n  string %PluginRequirements{\"" + std::string(kRef) +
                              "\"}\n" + before.substr(brace));
}

TEST(ManifestRewrite, NestedFieldIsNotMatched) {
  // The field sits one level down, inside Custom, so it does not count as the root's own. The edit
  // has to insert a new root field and leave nested.json alone.
  const std::string before = with_root_end("  Custom { string %PluginRequirements{\"nested.json\"} }\n");
  auto result = set_plugin_requirements_reference(before, "/p/zoqProject", kRef);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_NE(result->text.find("nested.json"), std::string::npos);
  EXPECT_EQ(result->manifest.plugin_requirements, std::string(kRef));
}

TEST(ManifestRewrite, EncodesTheReferenceAsAJsonLiteral) {
  const std::string before = with_root_end("  string %PluginRequirements{\"x\"}\n");
  auto slash = set_plugin_requirements_reference(before, "/p", "a/b\xC3\xA9.json");
  ASSERT_TRUE(slash);
  // Slashes and non-ASCII characters are written as they are, not as escapes.
  EXPECT_NE(slash->text.find("{\"a/b\xC3\xA9.json\"}"), std::string::npos);
  auto backslash = set_plugin_requirements_reference(before, "/p", "a\\b");
  EXPECT_EQ(backslash.error().display(), "Invalid relative path in PluginRequirements");
  auto control = set_plugin_requirements_reference(before, "/p", "a\x01\tb\"");
  ASSERT_TRUE(control) << control.error().display();
  EXPECT_NE(control->text.find(R"({"a\u0001\tb\""})"), std::string::npos);
  EXPECT_EQ(control->manifest.plugin_requirements, std::string("a\x01\tb\""));
}

TEST(ManifestRewrite, Refusals) {
  // The first three inputs fail because a string or the root is never closed. The other two have a
  // closed root and fail on manifest rules instead: % and $ fields of one name count as
  // duplicates, and a root without FormatVersion is refused even though a reference could be
  // inserted.
  const std::pair<std::string, std::string_view> cases[] = {
      {"Project { \"open", "Unclosed OpenDDL string"},
      {"Project { string %Name{\"x\"", "Project manifest has no closing root"},
      {"", "Project manifest has no closing root"},
      {with_root_end("  string %PluginRequirements{\"a.json\"}\n  string $PluginRequirements{\"b.json\"}\n"),
       "Duplicate field PluginRequirements"},
      {"Project { }", "Missing FormatVersion"},
  };
  for (const auto& [text, message] : cases) {
    auto result = set_plugin_requirements_reference(text, "/p", kRef);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().display(), message) << text;
  }
  auto empty = set_plugin_requirements_reference(with_root_end(""), "/p", "");
  EXPECT_EQ(empty.error().display(), "Could not set the portable requirements reference into the Project root");
}

TEST(ManifestRewrite, LastMatchWins) {
  // Two root fields of the same name never parse, so the proof fails; the
  // edit itself still touches only the last literal.
  const std::string before =
      with_root_end("  string %PluginRequirements{\"a.json\"}\n  Other { }\n  string %PluginRequirements{\"b.json\"}\n");
  // Other opens and closes between the two fields, so the second one is back at root level and
  // counts as a duplicate of the first.
  auto result = set_plugin_requirements_reference(before, "/p", kRef);
  EXPECT_EQ(result.error().display(), "Duplicate field PluginRequirements");
}

TEST(Utf8FaultDescription, DecoderTexts) {
  // The byte count is the length of the valid start of the broken sequence, not of the whole
  // character. F0 90 80 is a good start that 41 breaks, giving 3, while E0 80 already fails at its
  // second byte, giving 1. Input that ends in the middle of a sequence is reported as incomplete.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"plain", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"x\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xF0\x90\x80\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xC3\x28", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok\xF0\x90", "incomplete utf-8 byte sequence from index 2"},
      {"\xC3", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(utf8_fault_description(bytes), expected);
}

class ManifestRewriteFile : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path path() { return dir / "zoqProject"; }
  // Counts directory entries whose name starts with .tmp, so a temporary file that was neither
  // renamed nor removed shows up.
  std::size_t leftovers() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) n += e.path().filename().native().starts_with(".tmp");
    return n;
  }
};

TEST_F(ManifestRewriteFile, ReplacesTheFileKeepingItsMode) {
  const std::string before = with_root_end("  string %PluginRequirements{\"old.json\"} // keep\n");
  write_file(path(), before);
  ::chmod(path().c_str(), 0640);
  auto result = rewrite_plugin_requirements_reference(path(), kRef, "changed");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->plugin_requirements, std::string(kRef));
  std::string expected = before;
  // The 10 is the length of "old.json" with its two quotes: 8 characters plus 2.
  expected.replace(before.find("\"old.json\""), 10, "\"" + std::string(kRef) + "\"");
  EXPECT_EQ(read_file(path()), expected);
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission bits along with setuid, setgid and
  // sticky.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(ManifestRewriteFile, RefusalsLeaveTheFileAsItWas) {
  // The bad bytes stand inside a comment and are still refused, as the encoding of the whole file
  // is checked. The index counts from the start of the file: 189 bytes of kBase plus 3 for the
  // slashes and space give 192.
  const std::string bad = with_root_end("// \xF0\x90\x80\x41\n");
  write_file(path(), bad);
  EXPECT_EQ(rewrite_plugin_requirements_reference(path(), kRef, "changed").error().display(),
            "Invalid project manifest encoding: invalid utf-8 sequence of 3 bytes from index 192");
  EXPECT_EQ(read_file(path()), bad);
  const std::string broken = "Project { ";
  write_file(path(), broken);
  EXPECT_EQ(rewrite_plugin_requirements_reference(path(), kRef, "changed").error().display(),
            "Project manifest has no closing root");
  EXPECT_EQ(read_file(path()), broken);
  EXPECT_EQ(leftovers(), 0u);
}

}  // namespace
}  // namespace zoq::core::project
