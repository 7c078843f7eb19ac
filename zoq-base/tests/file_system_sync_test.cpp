/*
 * Flushes a file system through one of its directories, either in a single call or through a
 * FileSystemFlush that is opened once and run repeatedly.
 */
#include "zoq/base/file_system_sync.hpp"

#include <gtest/gtest.h>

#include "zoq/testing/temp_dir.hpp"

namespace zoq {
namespace {

TEST(FileSystemSync, FlushesThroughADirectoryAndRefusesAnythingElse) {
  zoq::testing::TempDir dir;
  zoq::testing::write_file(dir / "stage/a/file", "bytes");
  EXPECT_TRUE(sync_file_system(dir / "stage"));
  EXPECT_EQ(sync_file_system(dir / "missing").error().kind(), IoErrorKind::NotFound);
  // The path must name a directory, even though a file lies on the same file system.
  EXPECT_EQ(sync_file_system(dir / "stage/a/file").error().os_code(), ENOTDIR);
  EXPECT_EQ(FileSystemFlush::open(dir / "missing").error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(FileSystemFlush::open(dir / "stage/a/file").error().os_code(), ENOTDIR);
}

TEST(FileSystemSync, AFlushOpenedFirstRunsAgainAndInTheBackground) {
  zoq::testing::TempDir dir;
  std::filesystem::create_directory(dir / "stage");
  // Opened before the files exist: the same handle then serves for everything written later.
  const auto flush = FileSystemFlush::open(dir / "stage");
  ASSERT_TRUE(flush) << flush.error().display();
  zoq::testing::write_file(dir / "stage/a/file", "bytes");
  EXPECT_TRUE(flush->run());
  zoq::testing::write_file(dir / "stage/b/file", "bytes");
  {
    BackgroundFlush written(*flush);
    // Files stay readable while the background flush may still be running; wait() then gives its
    // result.
    EXPECT_EQ(zoq::testing::read_file(dir / "stage/b/file"), "bytes");
    EXPECT_TRUE(written.wait());
  }
  // One never waited for is still finished before it goes.
  { BackgroundFlush abandoned(*flush); }
  EXPECT_TRUE(flush->run());
}

}  // namespace
}  // namespace zoq
