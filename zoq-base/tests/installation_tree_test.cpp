/*
 * Checks the file operations for building a tree beside its destination, moving it into place and
 * removing it. The common rule is that nothing existing is overwritten and no link is followed, so
 * each refusal is paired with a look at what had to stay untouched.
 */
#include "zoq/base/installation_tree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "zoq/testing/temp_dir.hpp"

namespace zoq {
namespace {

namespace fs = std::filesystem;

TEST(InstallationTree, TemporaryDirectoriesArePrivateAndDistinct) {
  testing::TempDir dir;
  const auto a = create_temporary_directory(dir.path(), ".zoq-stage-");
  const auto b = create_temporary_directory(dir.path(), ".zoq-stage-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // The name is the given prefix plus six random letters or digits, as mkdtemp makes them.
  EXPECT_TRUE(std::regex_match(a->filename().string(), std::regex(R"(\.zoq-stage-[A-Za-z0-9]{6})")));
  EXPECT_EQ(fs::status(*a).permissions(), fs::perms(0700));
}

TEST(InstallationTree, CreatesNeverOverExistingEntries) {
  testing::TempDir dir;
  testing::write_file(dir / "file", "old");
  // The link dangles on purpose: a create that followed it would succeed and make "elsewhere".
  fs::create_symlink(dir / "elsewhere", dir / "link");
  for (const char* name : {"file", "link"}) {
    const auto created = create_new_file(dir / name, 0644);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().os_code(), EEXIST);
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  EXPECT_EQ(testing::read_file(dir / "file"), "old");
  ASSERT_TRUE(create_directory(dir / "d", 0700));
  EXPECT_EQ(create_directory(dir / "d", 0700).error().os_code(), EEXIST);
}

TEST(InstallationTree, NoReplaceRenameLeavesAnEmptyDestinationDirectory) {
  testing::TempDir dir;
  testing::write_file(dir / "stage/x", "x");
  fs::create_directory(dir / "dest");
  // A plain rename would replace an empty destination directory, so this case tells the two apart.
  const auto renamed = rename_without_replacing(dir / "stage", dir / "dest");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().os_code(), EEXIST);
  EXPECT_TRUE(fs::is_empty(dir / "dest"));
  ASSERT_TRUE(rename_without_replacing(dir / "stage", dir / "new"));
  EXPECT_EQ(testing::read_file(dir / "new/x"), "x");
}

TEST(InstallationTree, RemovalNeverFollowsLinks) {
  testing::TempDir dir;
  testing::write_file(dir / "outside/keep.txt", "keep");
  testing::write_file(dir / "tree/a/b/c.txt", "c");
  // Both links lead out of the tree. Removal must delete the links and leave "outside" alone.
  fs::create_directory_symlink(dir / "outside", dir / "tree/a/into-outside");
  fs::create_symlink(dir / "outside/keep.txt", dir / "tree/file-link");
  // Opening a FIFO for reading would wait for a writer, so removal has to get by without that.
  ASSERT_EQ(::mkfifo((dir / "tree/a/fifo").c_str(), 0600), 0);
  ASSERT_TRUE(remove_tree(dir / "tree"));
  // symlink_status looks at the entry itself, so even a leftover dangling link would count as
  // present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_EQ(testing::read_file(dir / "outside/keep.txt"), "keep");
  EXPECT_TRUE(remove_tree(dir / "tree"));  // nothing there
}

}  // namespace
}  // namespace zoq
