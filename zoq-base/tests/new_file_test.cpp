/*
 * Creates files and directories that must not exist yet, and checks that a taken name gives
 * AlreadyExists and leaves the old entry unchanged.
 */
#include "zoq/base/new_file.hpp"

#include <gtest/gtest.h>

#include "zoq/testing/temp_dir.hpp"

namespace zoq {
namespace {

TEST(NewFile, NewFilesAndDirectoriesRefuseWhatExistsAndNeverFollowALink) {
  zoq::testing::TempDir dir;
  ASSERT_TRUE(create_new_file(dir / "marker", ""));
  EXPECT_EQ(create_new_file(dir / "marker", "x").error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_EQ(std::filesystem::file_size(dir / "marker"), 0u);
  std::filesystem::create_symlink(dir / "elsewhere", dir / "dangling");
  // The link's target is missing, so following it would have created "elsewhere".
  EXPECT_FALSE(create_new_file(dir / "dangling", "x"));
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  ASSERT_TRUE(create_new_directory(dir / "d"));
  EXPECT_EQ(create_new_directory(dir / "d").error().kind(), IoErrorKind::AlreadyExists);
}

}  // namespace
}  // namespace zoq
