#include "zoq/base/directory_tree.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "zoq/base/new_file.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq {
namespace {

using zoq::testing::TempDir;
using zoq::testing::write_file;

TEST(DirectoryTree, RenameNeverReplacesEvenAnEmptyDirectory) {
  TempDir dir;
  write_file(dir / "stage" / "a", "x");
  std::filesystem::create_directory(dir / "taken");
  const auto refused = rename_without_replacing(dir / "stage", dir / "taken");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "taken"));
  ASSERT_TRUE(rename_without_replacing(dir / "stage", dir / "object"));
  EXPECT_EQ(zoq::testing::read_file(dir / "object" / "a"), "x");
}

TEST(DirectoryTree, RemovalTakesLinksAndFifosAsThemselvesAndNeverFollows) {
  TempDir dir;
  write_file(dir / "outside" / "kept", "keep");
  write_file(dir / "tree" / "sub" / "deep" / "file", "x");
  std::filesystem::create_directory_symlink(dir / "outside", dir / "tree" / "sub" / "link");
  ASSERT_EQ(::mkfifo((dir / "tree" / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(remove_tree(dir / "tree"));
  EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
  EXPECT_EQ(zoq::testing::read_file(dir / "outside" / "kept"), "keep");
  EXPECT_TRUE(remove_tree(dir / "tree")) << "a missing tree is already removed";
}

TEST(DirectoryTree, NewFilesAndDirectoriesRefuseWhatExists) {
  TempDir dir;
  ASSERT_TRUE(create_new_file(dir / "marker", ""));
  EXPECT_EQ(create_new_file(dir / "marker", "x").error().kind(), IoErrorKind::AlreadyExists);
  std::filesystem::create_symlink(dir / "elsewhere", dir / "dangling");
  EXPECT_FALSE(create_new_file(dir / "dangling", "x"));
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  ASSERT_TRUE(create_directory_exclusive(dir / "d"));
  EXPECT_EQ(create_directory_exclusive(dir / "d").error().kind(), IoErrorKind::AlreadyExists);
}

}  // namespace
}  // namespace zoq
