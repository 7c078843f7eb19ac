#include "zoq/base/bounded_read.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "zoq/testing/temp_dir.hpp"

namespace zoq {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(BoundedRead, ReadsAtMostTheLimit) {
  TempDir dir;
  write_file(dir / "f", std::string(10000, 'a'));
  EXPECT_EQ(read_file_prefix(dir / "f", 20000)->size(), 10000u);
  EXPECT_EQ(read_file_prefix(dir / "f", 10001)->size(), 10000u);
  EXPECT_EQ(read_file_prefix(dir / "f", 5000)->size(), 5000u);
  EXPECT_EQ(read_file_prefix(dir / "f", 0)->size(), 0u);
  write_file(dir / "empty", "");
  EXPECT_EQ(read_file_prefix(dir / "empty", 10)->size(), 0u);
  // /dev/zero is endless and not regular: refused before any read.
  EXPECT_EQ(read_file_prefix("/dev/zero", 10).error().kind(), IoErrorKind::InvalidInput);
}

TEST(BoundedRead, RefusesLinksFifosAndMissingFiles) {
  TempDir dir;
  write_file(dir / "f", "x");
  std::filesystem::create_symlink(dir / "f", dir / "link");
  EXPECT_EQ(read_file_prefix(dir / "link", 10).error().os_code(), ELOOP);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_file_prefix(dir / "fifo", 10).error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(read_file_prefix(dir / "none", 10).error().kind(), IoErrorKind::NotFound);
}

}  // namespace
}  // namespace zoq
