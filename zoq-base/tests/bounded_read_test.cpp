/*
 * Checks two ways of reading a file under a byte limit: read_file_prefix cuts the content off at
 * the limit, while read_whole_file fails when the content is longer. Both take a LinkRule that
 * decides whether a link is an error or is followed to its target, and both refuse a target that
 * is not a regular file.
 */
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
  // The result is as long as the smaller of size and limit: 20000 and 10001 both give 10000 bytes.
  // A limit of 0 gives an empty string, not an error.
  EXPECT_EQ(read_file_prefix(dir / "f", 20000)->size(), 10000u);
  EXPECT_EQ(read_file_prefix(dir / "f", 10001)->size(), 10000u);
  EXPECT_EQ(read_file_prefix(dir / "f", 5000)->size(), 5000u);
  EXPECT_EQ(read_file_prefix(dir / "f", 0)->size(), 0u);
  write_file(dir / "empty", "");
  EXPECT_EQ(read_file_prefix(dir / "empty", 10)->size(), 0u);
  // /dev/zero is endless and not regular: refused before any read.
  EXPECT_EQ(read_file_prefix("/dev/zero", 10).error().kind(), IoErrorKind::InvalidInput);

  // A size equal to the limit still passes; one byte over fails, and the message names the limit,
  // not the size.
  EXPECT_EQ(read_whole_file(dir / "f", 10000)->size(), 10000u);
  const auto longer = read_whole_file(dir / "f", 9999);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(longer.error().display(), "file is larger than 9999 bytes");
}

TEST(BoundedRead, LinksAreRefusedOrFollowedAndNothingButRegularFilesIsRead) {
  TempDir dir;
  write_file(dir / "f", "x");
  std::filesystem::create_symlink(dir / "f", dir / "link");
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  // Nothing opens this FIFO for writing, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "fifo", dir / "fifo-link");

  struct Case {
    const char* name;
    LinkRule links;
    std::optional<std::string> bytes;
    std::optional<int> os_code;  // when refused: the OS error, or none for "not a regular file"
  };
  const Case cases[] = {
      {"link", LinkRule::Refuse, std::nullopt, ELOOP},
      {"link", LinkRule::Follow, "x", std::nullopt},
      {"zero", LinkRule::Refuse, std::nullopt, ELOOP},
      {"zero", LinkRule::Follow, std::nullopt, std::nullopt},
      {"fifo", LinkRule::Refuse, std::nullopt, std::nullopt},
      {"fifo-link", LinkRule::Follow, std::nullopt, std::nullopt},
      {"none", LinkRule::Follow, std::nullopt, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The single byte is far below the limit of 100, so both readers must agree on each row.
    for (const auto& read : {read_file_prefix(dir / c.name, 100, c.links), read_whole_file(dir / c.name, 100, c.links)}) {
      if (c.bytes) {
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, *c.bytes);
        continue;
      }
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().os_code(), c.os_code);
      if (!c.os_code) {
        EXPECT_EQ(read.error().display(), "not a regular file");
      }
    }
  }
}

}  // namespace
}  // namespace zoq
