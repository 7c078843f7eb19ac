/*
 * Exercises the search for engine builds and the registration of a single external build against
 * real directory trees made in a temporary directory. Each test lays out folders, files and links,
 * calls the function under test and compares canonical paths, SDK roots, versions or refusal
 * texts. Discovery looks at the selected directory and one level below it, or below Output/Bin of
 * a source root, while registration inspects just the directory it is given. The tests on listing
 * limits count results instead of naming them, because directory order belongs to the file system.
 * One of them steers discovery through a process-wide choice hook, which has to be removed again
 * before other tests run.
 */
#include "zoq/core/engine/engine_discovery.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "engine_error_text.hpp"
#include "zoq/base/directory_listing.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/permission_checks.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::engine {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_engine_build;
using testing::write_file;
using testing::write_sdk_root;

// Keeps the order of the builds, so a comparison with an expected vector checks sorting and
// duplicates as well as membership.
std::vector<std::string> binary_dirs(const std::vector<EngineBuild>& builds) {
  std::vector<std::string> out;
  for (const auto& b : builds) out.push_back(b.binary_dir);
  return out;
}

class Discovery : public ::testing::Test {
 protected:
  // Results hold resolved paths, so expected ones must be resolved too, in case the temporary
  // directory is itself reached through a link. fs::canonical throws for a missing path: call it
  // once the tree exists.
  fs::path canonical(const fs::path& p) { return fs::canonical(p); }
  TempDir tmp;
};

TEST_F(Discovery, SourceRootFindsItsBuildsUnderOutputBin) {
  const fs::path sdk = tmp / "zoq";
  // The trailing newline is deliberate: the version is expected back as "5.1.0" without it.
  write_sdk_root(sdk, "5.1.0\n");
  write_engine_build(sdk / "Output" / "Bin" / "Win64Dev", {"zoqEditor.exe", "zoqMCP.exe"});
  write_engine_build(sdk / "Output" / "Bin" / "Win64Debug", {"zoqPlayer.exe"});
  fs::create_directories(sdk / "Output" / "Bin" / "Empty");                 // not a build: left out
  write_file(sdk / "Output" / "Bin" / "notes.txt", "");                     // a file: skipped
  write_engine_build(sdk / "Output" / "Bin" / "Win64Dev" / "Nested", {"zoqEditor.exe"});  // too deep

  // The "." component must not show up in the results, which are compared with canonical paths
  // below.
  const auto builds = discover_engine_builds(tmp / "." / "zoq");
  ASSERT_TRUE(builds) << builds.error().debug();
  const fs::path bin = canonical(sdk / "Output" / "Bin");
  // Win64Debug was created second but is expected first: results are sorted by path, and "Deb"
  // comes before "Dev". The indexes used below rely on this order.
  EXPECT_EQ(binary_dirs(*builds), (std::vector<std::string>{(bin / "Win64Debug").native(), (bin / "Win64Dev").native()}));
  for (const auto& build : *builds) {
    EXPECT_EQ(build.sdk_root, canonical(sdk).native());
    EXPECT_EQ(build.source_version, "5.1.0");
  }
  // The configuration is what remains of the folder name after its platform prefix: "Win64Debug"
  // gives "Debug". A folder without such a prefix, like "Shipping" in the next test, keeps its
  // whole name.
  EXPECT_EQ((*builds)[0].configuration, "Debug");
  EXPECT_EQ((*builds)[1].configuration, "Dev");
  EXPECT_EQ((*builds)[1].tools, (std::vector<Tool>{Tool::Editor, Tool::Mcp}));
}

// Here the selection is not a source root, so the folder itself is inspected along with its direct
// children. The SDK root is then found by walking up from the build.
TEST_F(Discovery, BinaryFolderIsItselfACandidateWithItsSubdirectories) {
  const fs::path sdk = tmp / "src";
  write_sdk_root(sdk);
  const fs::path folder = sdk / "a" / "b" / "c" / "Shipping";  // the SDK root is the fourth ancestor
  write_engine_build(folder, {"zoqEditor.exe"});
  write_engine_build(folder / "Debug", {"zoqEditor.exe"});
  fs::create_directories(folder / "Data");
  // The link's target is a valid build, so the link could be left out for no reason other than
  // being a link.
  fs::create_directory_symlink(folder / "Debug", folder / "LinkedDev");  // links are never candidates

  const auto builds = discover_engine_builds(folder);
  ASSERT_TRUE(builds) << builds.error().debug();
  const fs::path c = canonical(folder);
  EXPECT_EQ(binary_dirs(*builds), (std::vector<std::string>{c.native(), (c / "Debug").native()}));
  EXPECT_EQ((*builds)[0].sdk_root, canonical(sdk).native());
  EXPECT_EQ((*builds)[0].configuration, "Shipping");
}

// The walk covers the starting directory and four ancestors, and a directory counts as a root when
// it has both version.txt and Data. From d the order is d, c, b, a: b has a version but no Data
// and is passed over, so a is the answer although r is a root as well.
TEST_F(Discovery, FindSdkRootLooksAtFiveDirectoriesNearestFirst) {
  write_sdk_root(tmp / "r");
  write_sdk_root(tmp / "r" / "a");
  write_file(tmp / "r" / "a" / "b" / "version.txt", "1.2.3");  // no Data: the search goes on
  fs::create_directories(tmp / "r" / "a" / "b" / "c" / "d" / "e");
  const fs::path base = canonical(tmp / "r");

  EXPECT_EQ(find_sdk_root(base / "a" / "b" / "c" / "d"), base / "a");
  EXPECT_EQ(find_sdk_root(base / "a" / "b" / "c" / "d" / "e"), base / "a");  // the fourth ancestor
  // Without Data, a no longer qualifies, so the walk from c goes on past it: c, b, a, then r as
  // the fourth directory looked at.
  fs::remove_all(base / "a" / "Data");
  EXPECT_EQ(find_sdk_root(base / "a" / "b" / "c"), base);
  // base is the fifth ancestor of e: out of reach.
  EXPECT_EQ(find_sdk_root(base / "a" / "b" / "c" / "d" / "e"), std::nullopt);
  // The file system root is its own parent, so the walk has to end there instead of repeating it.
  EXPECT_EQ(find_sdk_root("/"), std::nullopt);
}

// From bin the walk sees bin, 4, 3, 2 and 1, which uses up its five directories; r would be the
// sixth. A missing root is no error: the build is still reported, with both the root and the
// version that depends on it left empty.
TEST_F(Discovery, SdkRootBeyondReachGivesBuildsWithoutRoot) {
  write_sdk_root(tmp / "r");
  const fs::path folder = tmp / "r" / "1" / "2" / "3" / "4" / "bin";
  write_engine_build(folder, {"zoqEditor.exe"});
  const auto builds = discover_engine_builds(folder);
  ASSERT_TRUE(builds);
  // Fatal on purpose, since the lines below index the first element.
  ASSERT_EQ(builds->size(), 1u);
  EXPECT_EQ((*builds)[0].sdk_root, std::nullopt);
  EXPECT_EQ((*builds)[0].source_version, std::nullopt);
}

// Separates three outcomes: a path that does not exist is an IoError from the system, a path that
// is no directory is Invalid, and a readable directory without builds is Invalid with a hint on
// where to look.
TEST_F(Discovery, RefusalsAndTheirMessages) {
  write_file(tmp / "file", "");
  fs::create_directories(tmp / "nothing" / "sub");
  fs::create_directories(tmp / "linked-only");
  write_engine_build(tmp / "elsewhere", {"zoqEditor.exe"});
  // Points at a complete build, so the refusal of "linked-only" below shows that links are not
  // followed while scanning.
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "linked-only" / "build");

  auto missing = discover_engine_builds(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<IoError>(missing.error().value()));

  auto file = discover_engine_builds(tmp / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(invalid_text(file.error()), "Select an ZOQ source root or binary directory");

  for (const char* name : {"nothing", "linked-only"}) {
    SCOPED_TRACE(name);
    auto none = discover_engine_builds(tmp / name);
    ASSERT_FALSE(none);
    EXPECT_EQ(invalid_text(none.error()),
              "No ZOQ builds found. Select the actual binary output directory for custom CMake builds.");
  }
}

// A link is accepted as the selection itself, unlike a link met during the scan. The build is
// reported under "real", so one build selected by either name yields the same path.
TEST_F(Discovery, SelectionThroughALinkIsCanonical) {
  write_engine_build(tmp / "real" / "Win64Dev", {"zoqEditor.exe"});
  fs::create_directory_symlink(tmp / "real", tmp / "alias");
  const auto builds = discover_engine_builds(tmp / "alias");
  ASSERT_TRUE(builds);
  EXPECT_EQ(binary_dirs(*builds), std::vector<std::string>{canonical(tmp / "real" / "Win64Dev").native()});
}

TEST_F(Discovery, NonUtf8BuildIsSkippedWithoutATrace) {
  // The byte 0xff cannot occur in UTF-8, so this path has no valid text form. The folder is
  // otherwise a complete build, and its neighbour must still be found without an error for the
  // whole scan.
  write_engine_build(tmp / "bin" / "Dev\xff", {"zoqEditor.exe"});
  write_engine_build(tmp / "bin" / "Debug", {"zoqEditor.exe"});
  const auto builds = discover_engine_builds(tmp / "bin");
  ASSERT_TRUE(builds);
  EXPECT_EQ(binary_dirs(*builds), std::vector<std::string>{canonical(tmp / "bin" / "Debug").native()});
}

TEST_F(Discovery, ReadsAtMost1024ListingEntries) {
  // readdir order is not ours to choose: count results, not names. Every
  // entry counts, files and links included.
  const fs::path scan = tmp / "many";
  fs::create_directories(scan);
  // One build more than the limit. The selected directory holds no executable of its own and adds
  // no result, so exactly 1024 are expected.
  for (int i = 0; i < 1025; ++i) write_engine_build(scan / fmt::format("b{:04}", i), {"zoqPlayer.exe"});
  auto builds = discover_engine_builds(scan);
  ASSERT_TRUE(builds);
  EXPECT_EQ(builds->size(), 1024u);

  // 1000 builds interleaved with 1000 files and links: were only directories
  // counted, all 1000 builds would be found. Interleaving keeps about half of
  // the first 1024 entries non-directories in creation order, its reverse
  // (tmpfs) and hash order (ext4) alike.
  const fs::path mixed = tmp / "mixed";
  fs::create_directories(mixed);
  // Makes 2000 entries: 1000 builds, 500 files and 500 links.
  for (int i = 0; i < 1000; ++i) {
    write_engine_build(mixed / fmt::format("b{:04}", i), {"zoqPlayer.exe"});
    if (i % 2 == 0) {
      write_file(mixed / fmt::format("f{:04}", i), "");
    } else {
      // The target b0000 exists by now, since links are made from the second round on.
      fs::create_directory_symlink(mixed / "b0000", mixed / fmt::format("l{:04}", i));
    }
  }
  builds = discover_engine_builds(mixed);
  ASSERT_TRUE(builds);
  // Strict bounds and no exact number, because how many of the 1024 entries read are builds
  // depends on the directory order.
  EXPECT_LT(builds->size(), 1000u);
  EXPECT_GT(builds->size(), 0u);
}

// What the choice hook of the test below keeps: every entry is examined, as
// on a file system that gives no entry types, and each "u" entry while the
// scan directory has no search permission, so its examination fails, or
// (`vanish`) once the hook has removed it. The last entry the listing reads
// is never one of them: the permission is back before any build is
// inspected.
struct Unexaminable {
  // The hook is given a bare entry name and needs the directory to build a path or change
  // permissions.
  fs::path scan;
  // Counts the entries examined so far, builds included, so it can be compared with `last_read`.
  std::size_t asked = 0;
  // The position, counted from one, of the last entry the listing will read: the number of
  // entries, or the limit if that is smaller.
  std::size_t last_read = 0;
  bool vanish = false;
  // Mirrors the permission now set on `scan`, so the hook changes it just when the next entry
  // needs the other state.
  bool searchable = true;
};
// The hook captures nothing, so its state has to live at namespace scope. Each case replaces the
// whole object before its discovery starts.
Unexaminable unexaminable;

TEST_F(Discovery, AnEntryThatCannotBeExaminedCountsAndTheListingGoesOn) {
  struct Case {
    int pairs;  // builds, each with an entry that cannot be examined
    std::size_t last_read;
    bool vanish;
  };
  // Stays in scope for the whole test, because the cases without `vanish` depend on a missing
  // search permission making the examination fail.
  const testing::PermissionChecksApply checked;
  set_test_choice_hook([](std::string_view point, std::string_view name) {
    if (point != kEntryTypeUnknownPoint) return false;
    // The increment stands first so that it runs for builds too; behind the name check it would
    // count only the "u" entries and miss `last_read`.
    const bool refuse = ++unexaminable.asked != unexaminable.last_read && name.starts_with("u");
    if (unexaminable.vanish) {
      // Removal comes before the hook returns, so the listing has already read the name but the
      // examination finds nothing there.
      if (refuse) fs::remove(unexaminable.scan / std::string(name));
      return true;
    }
    // Equal means that the directory is in the wrong state: searchable when this entry is to be
    // refused, or closed when it is to be examined. In the two other combinations nothing has to
    // change.
    if (refuse == unexaminable.searchable) {
      // On a directory the execute bit is the search permission. Without it the names can still be
      // listed, but nothing can be learned about the entries behind them.
      const auto mode = refuse ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_all;
      fs::permissions(unexaminable.scan, mode);
      unexaminable.searchable = !refuse;
    }
    return true;
  });
  // A destructor, because a failed ASSERT returns from the test early and the hook would otherwise
  // stay set for the tests after it.
  const struct Unhook {
    ~Unhook() { set_test_choice_hook(nullptr); }
  } unhook;
  // Ten pairs make 20 entries, all of them read, so the last is number 20. A thousand pairs make
  // 2000, so reading stops at the limit, which is then the last.
  for (const Case& c : {Case{10, 20, false}, Case{1000, kDiscoveryEntryLimit, false}, Case{10, 20, true},
                        Case{1000, kDiscoveryEntryLimit, true}}) {
    SCOPED_TRACE(fmt::format("{} pairs{}", c.pairs, c.vanish ? ", removed before their examination" : ""));
    const fs::path scan = tmp / fmt::format("scan{}{}", c.pairs, c.vanish ? "-vanish" : "");
    for (int i = 0; i < c.pairs; ++i) {
      write_engine_build(scan / fmt::format("b{:04}", i), {"zoqPlayer.exe"});
      write_file(scan / fmt::format("u{:04}", i), "");
    }
    fs::permissions(scan, fs::perms::owner_all);
    // The final `true` has to agree with the permission just set on the line above, or the hook
    // would skip its first change.
    unexaminable = {scan, 0, c.last_read, c.vanish, true};
    const auto builds = discover_engine_builds(scan);
    // Restored before the assertions, so that a failure there cannot leave a directory that the
    // temporary tree's removal is unable to enter.
    fs::permissions(scan, fs::perms::owner_all);
    ASSERT_TRUE(builds) << builds.error().debug();
    if (c.last_read < kDiscoveryEntryLimit) {
      EXPECT_EQ(builds->size(), static_cast<std::size_t>(c.pairs)) << "every build is found past them";
    } else {
      // Were they not counted, all 1000 builds would be among the first 1024.
      EXPECT_LT(builds->size(), static_cast<std::size_t>(c.pairs));
      EXPECT_GT(builds->size(), 0u);
    }
  }
}

// The refusal is decided on resolved paths and whole components. It covers the managed directory
// itself, a build inside it, the same build through a link and through a relative path, but not a
// neighbour whose name merely starts with the same text.
TEST(RegisterExternal, RefusesManagedDirectoriesByComponents) {
  TempDir tmp;
  const fs::path engines = tmp / "data" / "engines";
  write_engine_build(engines / "7f8e" / "bin", {"zoqEditor.exe"});
  write_engine_build(tmp / "data" / "engines-old" / "bin", {"zoqEditor.exe"});  // a sibling by text only
  fs::create_directory_symlink(engines / "7f8e", tmp / "shortcut");

  const fs::path cwd = fs::current_path();
  fs::current_path(tmp / "data");
  // Called while the working directory is "data", the only place where this relative path leads to
  // the build. The directory is process-wide, so it is put back before any assertion can leave the
  // test.
  const auto relative = register_external_engine_build("engines/7f8e/bin", engines);
  fs::current_path(cwd);

  for (const auto& result : {register_external_engine_build(engines / "7f8e" / "bin", engines),
                             register_external_engine_build(engines, engines),
                             register_external_engine_build(tmp / "shortcut" / "bin", engines), relative}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(invalid_text(result.error()), "Managed engine directories cannot be registered as external builds");
  }

  const auto sibling = register_external_engine_build(tmp / "data" / "engines-old" / "bin", engines);
  ASSERT_TRUE(sibling) << sibling.error().debug();
  EXPECT_EQ(sibling->binary_dir, fs::canonical(tmp / "data" / "engines-old" / "bin").native());
}

TEST(RegisterExternal, InspectsTheSelectionItselfWithItsSdkRoot) {
  TempDir tmp;
  const fs::path sdk = tmp / "zoq";
  write_sdk_root(sdk, "2.0.1");
  write_engine_build(sdk / "Output" / "Bin" / "Win64Dev", {"zoqEditor.exe"});
  // Does not exist: a managed directory that has not been created yet must not make registration
  // fail.
  const fs::path engines = tmp / "no-engines-yet";

  const auto build = register_external_engine_build(sdk / "Output" / "Bin" / "Win64Dev", engines);
  ASSERT_TRUE(build) << build.error().debug();
  EXPECT_EQ(build->sdk_root, fs::canonical(sdk).native());
  EXPECT_EQ(build->source_version, "2.0.1");

  // Registration never looks into Output/Bin.
  const auto root = register_external_engine_build(sdk, engines);
  // Discovery on such a source root would find the build below it. Registration takes the
  // selection literally, and the root folder holds no executable.
  ASSERT_FALSE(root);
  EXPECT_EQ(invalid_text(root.error()), "Directory has no ZOQ Editor or Player executable");

  const auto missing = register_external_engine_build(tmp / "missing", engines);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<IoError>(missing.error().value()));
}

}  // namespace
}  // namespace zoq::core::engine
