/*
 * Checks that absolute_path prefixes relative paths with the working directory, keeps absolute
 * ones as given and refuses an empty path.
 */
#include "zoq/base/current_directory.hpp"

#include <gtest/gtest.h>

namespace zoq {
namespace {

TEST(AbsolutePath, JoinsTheWorkingDirectoryWithoutFoldingDotSegments) {
  const auto cwd = current_directory();
  ASSERT_TRUE(cwd);
  // Path equality is purely lexical, so a folded a/.. would show.
  EXPECT_EQ(absolute_path("a/../b/./c"), std::filesystem::path(*cwd) / "a/../b/./c");
  EXPECT_EQ(absolute_path("/x/../y/."), std::filesystem::path("/x/../y/."));

  const auto empty = absolute_path("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(empty.error().display(), "cannot make an empty path absolute");
}

}  // namespace
}  // namespace zoq
