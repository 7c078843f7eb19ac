/*
 * Checks how a directory is recognized as an engine build: which tool executables it holds, its
 * canonical path, its configuration word, and an optional SDK root with a version. The helpers for
 * tool names, executable lookup, path text and version parsing are tested alone, then together
 * through the inspection. The tests build small trees in temporary directories, with links, FIFOs
 * and odd names standing where regular files are expected. Two kinds of outcome are kept apart:
 * problems with the binary directory fail the inspection, while an unsuitable SDK root is mostly
 * just dropped.
 */
#include "zoq/core/engine/engine_build.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <nlohmann/json.hpp>

#include "zoq/core/error_code.hpp"
#include "engine_error_text.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::engine {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_engine_build;
using testing::write_file;
using testing::write_sdk_root;

TEST(Tool, WordsExecutablesAndJsonFollowTheToolOrder) {
  const char* words[] = {"editor", "player", "inspector", "mcp", "fileserve"};
  const char* files[] = {"zoqEditor.exe", "zoqPlayer.exe", "zoqInspector.exe", "zoqMCP.exe", "zoqFileserve.exe"};
  for (std::size_t i = 0; i < kAllTools.size(); ++i) {
    // Each enumerator's value must equal its position in kAllTools; the word and file arrays above
    // are matched to it by the same index.
    EXPECT_EQ(static_cast<std::size_t>(kAllTools[i]), i);
    EXPECT_EQ(tool_word(kAllTools[i]), words[i]);
    EXPECT_EQ(tool_executable_name(kAllTools[i]), files[i]);
    EXPECT_EQ(tool_from_word(words[i]), kAllTools[i]);
    EXPECT_EQ(nlohmann::ordered_json(kAllTools[i]).dump(), std::string("\"") + words[i] + "\"");
  }
  // Words are matched exactly, including case, and the empty word names no tool.
  EXPECT_EQ(tool_from_word("Editor"), std::nullopt);
  EXPECT_EQ(tool_from_word("MCP"), std::nullopt);
  EXPECT_EQ(tool_from_word(""), std::nullopt);
}

TEST(ToolExecutablePath, OnlyARegularFileCounts) {
  TempDir tmp;
  write_engine_build(tmp / "real", {"zoqEditor.exe"});
  fs::create_directories(tmp / "dir" / "zoqEditor.exe");
  fs::create_directories(tmp / "link");
  // The link points to a good executable and is still refused, so the lookup judges the entry
  // itself and not its target.
  fs::create_symlink(tmp / "real" / "zoqEditor.exe", tmp / "link" / "zoqEditor.exe");
  fs::create_directories(tmp / "fifo");
  ASSERT_EQ(::mkfifo((tmp / "fifo" / "zoqEditor.exe").c_str(), 0644), 0);
  fs::create_directories(tmp / "dangling");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling" / "zoqEditor.exe");

  EXPECT_EQ(tool_executable_path(tmp / "real", Tool::Editor), tmp / "real" / "zoqEditor.exe");
  // No tree is made for "missing", so an absent directory gives the same empty answer as an
  // unsuitable entry.
  for (const char* name : {"dir", "link", "fifo", "dangling", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tool_executable_path(tmp / name, Tool::Editor), std::nullopt);
  }
  EXPECT_EQ(tool_executable_path(tmp / "real", Tool::Player), std::nullopt);
}

TEST(EnginePathText, RefusesNonUtf8Paths) {
  // The bytes c3 a9 are one valid two-byte character, so text outside ASCII passes unchanged; the
  // byte ff below can never be part of UTF-8.
  EXPECT_EQ(engine_path_text("/tmp/caf\xc3\xa9").value(), "/tmp/caf\xc3\xa9");
  const auto bad = engine_path_text("/tmp/bad\xff");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Path is not valid Unicode");
  EXPECT_EQ(classify_error(bad.error()), ErrorCode::invalid_input);
}

TEST(InspectEngineBuild, ToolsFollowToolOrderAndNeedEditorOrPlayer) {
  TempDir tmp;
  // The files are listed out of tool order on purpose, so the expected vector can match only if
  // the result follows the order of the tools.
  write_engine_build(tmp / "all", {"zoqFileserve.exe", "zoqMCP.exe", "zoqPlayer.exe", "zoqEditor.exe",
                                   "zoqInspector.exe"});
  write_engine_build(tmp / "player", {"zoqPlayer.exe"});
  write_engine_build(tmp / "helpers", {"zoqInspector.exe", "zoqMCP.exe"});
  // File names are case-sensitive here, so a lower-case editor does not count.
  write_engine_build(tmp / "lower", {"zoqeditor.exe"});
  fs::create_directories(tmp / "linked");
  fs::create_symlink(tmp / "all" / "zoqEditor.exe", tmp / "linked" / "zoqEditor.exe");

  const auto all = inspect_engine_build(tmp / "all", std::nullopt);
  ASSERT_TRUE(all) << all.error().debug();
  EXPECT_EQ(all->tools, (std::vector<Tool>{Tool::Editor, Tool::Player, Tool::Inspector, Tool::Mcp, Tool::Fileserve}));

  const auto player = inspect_engine_build(tmp / "player", std::nullopt);
  ASSERT_TRUE(player);
  EXPECT_EQ(player->tools, std::vector<Tool>{Tool::Player});

  // Helper tools alone do not make a build, and a linked editor is treated like a missing one. All
  // three report the same text.
  for (const char* name : {"helpers", "lower", "linked"}) {
    SCOPED_TRACE(name);
    const auto build = inspect_engine_build(tmp / name, std::nullopt);
    ASSERT_FALSE(build);
    EXPECT_EQ(invalid_text(build.error()), "Directory has no ZOQ Editor or Player executable");
  }
}

TEST(InspectEngineBuild, MissingDirectoryIsIoBeforeAnythingElse) {
  TempDir tmp;
  // Both paths are missing, but a missing SDK root is not an error, so the failure must come from
  // the binary directory. It stays an I/O error and is not turned into the "no executable" text.
  const auto build = inspect_engine_build(tmp / "gone", tmp / "also-gone");
  ASSERT_FALSE(build);
  ASSERT_TRUE(std::holds_alternative<IoError>(build.error().value()));
  EXPECT_EQ(build.error().display(), "No such file or directory (os error 2)");
  EXPECT_EQ(classify_error(build.error()), ErrorCode::not_found);
}

TEST(InspectEngineBuild, BinaryDirIsCanonicalThroughLinksAndRelativePaths) {
  TempDir tmp;
  write_engine_build(tmp / "real" / "Win64Shipping", {"zoqEditor.exe"});
  fs::create_symlink(tmp / "real", tmp / "via");
  const fs::path canonical = fs::canonical(tmp / "real" / "Win64Shipping");

  // The path goes through a link and ends in a dot and a trailing slash, so its last component is
  // empty. Finding "Shipping" therefore shows that the configuration is read from the canonical
  // name.
  const auto linked = inspect_engine_build(tmp / "via" / "Win64Shipping" / "." / "", std::nullopt);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->binary_dir, canonical.native());
  EXPECT_EQ(linked->configuration, "Shipping");

  const fs::path cwd = fs::current_path();
  fs::current_path(tmp / "via");
  const auto relative = inspect_engine_build("Win64Shipping/../Win64Shipping", std::nullopt);
  // The working directory belongs to the whole process, so it is restored before the assertions; a
  // fatal one returns at once and would leave later tests in the wrong place.
  fs::current_path(cwd);
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->binary_dir, canonical.native());
}

TEST(InspectEngineBuild, ConfigurationIsTheFirstCaseSensitiveWord) {
  struct Case {
    const char* dir;
    std::optional<std::string> configuration;
  };
  // First means first in the list of known words, not first in the name: "ShippingDev" gives "Dev"
  // although "Shipping" stands earlier in it. A word may also be part of a longer one, as "Dev" is
  // in "Development".
  const Case cases[] = {
      {"Win64DebugDev", "Debug"}, {"Development", "Dev"},   {"win64debug", std::nullopt},
      {"ShippingDev", "Dev"},     {"Shipping", "Shipping"}, {"bin", std::nullopt},
      // Longer than a short string holds, so the name's bytes live on the heap.
      {"DebugBuildForLinuxArm64", "Debug"}, {"LinuxArm64ServerShipping", "Shipping"},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    write_engine_build(tmp / c.dir, {"zoqEditor.exe"});
    const auto build = inspect_engine_build(tmp / c.dir, std::nullopt);
    ASSERT_TRUE(build);
    EXPECT_EQ(build->configuration, c.configuration);
  }
}

TEST(InspectEngineBuild, NonUtf8Names) {
  TempDir tmp;
  // A binary directory whose name is not UTF-8 cannot be reported.
  write_engine_build(tmp / "Debug\xff", {"zoqEditor.exe"});
  // The directory exists and holds an editor, so only turning its name into text can fail.
  const auto bad_dir = inspect_engine_build(tmp / "Debug\xff", std::nullopt);
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(invalid_text(bad_dir.error()), "Path is not valid Unicode");

  // Nor a kept SDK root; a dropped one does not matter.
  write_engine_build(tmp / "bin", {"zoqEditor.exe"});
  write_sdk_root(tmp / "sdk\xfe");
  const auto bad_root = inspect_engine_build(tmp / "bin", tmp / "sdk\xfe");
  ASSERT_FALSE(bad_root);
  EXPECT_EQ(invalid_text(bad_root.error()), "Path is not valid Unicode");
  // This root has an invalid name too, but it does not exist, so it is dropped before its text is
  // needed and the build is still reported.
  const auto dropped = inspect_engine_build(tmp / "bin", tmp / "missing\xfe");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->sdk_root, std::nullopt);
}

TEST(InspectEngineBuild, SdkRootIsKeptAsPassedOnlyWithBothMarkers) {
  TempDir tmp;
  write_engine_build(tmp / "bin", {"zoqPlayer.exe"});
  write_sdk_root(tmp / "sdk", "4.5.6\n");
  write_file(tmp / "no-data" / "version.txt", "1.2.3");
  fs::create_directories(tmp / "no-version" / "Data");
  fs::create_directories(tmp / "version-dir" / "version.txt");
  fs::create_directories(tmp / "version-dir" / "Data");
  // An empty version file still counts as a marker: the root is kept and only the version is
  // absent.
  write_sdk_root(tmp / "empty", "");
  write_file(tmp / "data-file" / "version.txt", "1.2.3");
  // Data is a plain file here, and the marker must be a directory, so the root is dropped.
  write_file(tmp / "data-file" / "Data", "");
  // Markers are judged following links.
  fs::create_directories(tmp / "linked");
  // Unlike tool executables, the SDK markers may be links.
  fs::create_symlink(tmp / "sdk" / "version.txt", tmp / "linked" / "version.txt");
  fs::create_directory_symlink(tmp / "sdk" / "Data", tmp / "linked" / "Data");

  struct Case {
    const char* root;
    bool kept;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"sdk", true, "4.5.6"},          {"no-data", false, std::nullopt},   {"no-version", false, std::nullopt},
      {"version-dir", false, std::nullopt}, {"empty", true, std::nullopt}, {"data-file", false, std::nullopt},
      {"linked", true, "4.5.6"},       {"missing", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    // Passed relative-looking and uncanonical on purpose: kept exactly as given.
    const fs::path passed = tmp / "bin" / ".." / c.root;
    const auto build = inspect_engine_build(tmp / "bin", passed);
    ASSERT_TRUE(build) << build.error().debug();
    // For "sdk" the expected text still contains "bin/..", in contrast to the binary directory,
    // which is always made canonical.
    EXPECT_EQ(build->sdk_root, c.kept ? std::optional<std::string>(passed.native()) : std::nullopt);
    EXPECT_EQ(build->source_version, c.version);
  }
}

TEST(InspectEngineBuild, UnreadableVersionKeepsTheRoot) {
  // The superuser bypasses permission bits, so the read would succeed and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir tmp;
  write_engine_build(tmp / "bin", {"zoqEditor.exe"});
  write_sdk_root(tmp / "sdk", "1.2.3");
  // Removing all permissions stops reading but not looking up the file's type, so the marker check
  // passes and only the version is lost.
  fs::permissions(tmp / "sdk" / "version.txt", fs::perms::none);
  const auto build = inspect_engine_build(tmp / "bin", tmp / "sdk");
  ASSERT_TRUE(build);
  EXPECT_EQ(build->sdk_root, (tmp / "sdk").native());
  EXPECT_EQ(build->source_version, std::nullopt);
}

TEST(ParseSourceVersion, ThreeUnsignedPartsKeptAsWritten) {
  struct Case {
    std::string text;
    std::optional<std::string> version;
  };
  // Each part must fit 32 unsigned bits: 4294967295 passes and 4294967296 does not. One leading
  // plus and leading zeros are kept as written, while white space, including Unicode spaces, is
  // trimmed at the ends only. Only the first 128 bytes count: 5 characters and 123 spaces fill
  // them, so the text after that is ignored. With 122 spaces a two-byte space is cut in half, with
  // 121 it just fits.
  const Case cases[] = {
      {"1.2.3\n", "1.2.3"},
      {" 01.2.3 ", "01.2.3"},
      {"+1.2.3", "+1.2.3"},
      {"\xc2\xa0" "1.2.3\r\n\xe3\x80\x80", "1.2.3"},
      {"4294967295.0.0", "4294967295.0.0"},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1..3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.2.4294967296", std::nullopt},
      {"++1.2.3", std::nullopt},
      {"1.+.3", std::nullopt},
      {"1 .2.3", std::nullopt},
      {"1.2.3\nsecond line", std::nullopt},
      {"", std::nullopt},
      {"1.2.3\xff", std::nullopt},
      {"1.2.3" + std::string(123, ' ') + "anything beyond the limit", "1.2.3"},
      // The 128th byte cuts a two-byte character (U+00A0, white space when whole): not UTF-8.
      {"1.2.3" + std::string(122, ' ') + "\xc2\xa0", std::nullopt},
      {"1.2.3" + std::string(121, ' ') + "\xc2\xa0", "1.2.3"},
  };
  for (const auto& c : cases) {
    // The trace names the failing text, since all cases share one assertion.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_source_version(c.text), c.version);
  }
}

TEST(InspectEngineBuild, ReadsOnlyTheFirst128BytesOfVersionFile) {
  TempDir tmp;
  write_engine_build(tmp / "bin", {"zoqEditor.exe"});
  // The version and 123 spaces make exactly 128 bytes, and a mebibyte of x follows. Reading even
  // one byte more would add an x and make the version invalid.
  write_sdk_root(tmp / "sdk", "7.8.9" + std::string(123, ' ') + std::string(1 << 20, 'x'));
  const auto build = inspect_engine_build(tmp / "bin", tmp / "sdk");
  ASSERT_TRUE(build);
  EXPECT_EQ(build->source_version, "7.8.9");

  // A FIFO swapped in for the file never blocks the inspection.
  fs::remove(tmp / "sdk" / "version.txt");
  // Opening a FIFO to read normally waits for a writer, and none ever comes here, so a plain open
  // would hang the test.
  ASSERT_EQ(::mkfifo((tmp / "sdk" / "version.txt").c_str(), 0644), 0);
  const auto fifo = inspect_engine_build(tmp / "bin", tmp / "sdk");
  ASSERT_TRUE(fifo);
  EXPECT_EQ(fifo->sdk_root, std::nullopt);  // a FIFO is not a file marker
}

TEST(EngineBuildJson, KeysInOrderWithNulls) {
  // The values follow the order of the fields: binary directory, SDK root, source version,
  // configuration, tools.
  EngineBuild build{"/e/Win64Dev", std::nullopt, std::nullopt, "Dev", {Tool::Editor, Tool::Mcp}};
  // Absent values are written as null and their keys are kept, so a reader finds the same five
  // keys in each build. The texts are compared whole, which fixes the key order as well.
  EXPECT_EQ(nlohmann::ordered_json(build).dump(),
            R"({"binary_dir":"/e/Win64Dev","sdk_root":null,"source_version":null,"configuration":"Dev",)"
            R"("tools":["editor","mcp"]})");
  build.sdk_root = "/e";
  build.source_version = "1.2.3";
  EXPECT_EQ(nlohmann::ordered_json(build).dump(),
            R"({"binary_dir":"/e/Win64Dev","sdk_root":"/e","source_version":"1.2.3","configuration":"Dev",)"
            R"("tools":["editor","mcp"]})");
}

}  // namespace
}  // namespace zoq::core::engine
