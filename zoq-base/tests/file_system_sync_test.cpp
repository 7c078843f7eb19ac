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
  EXPECT_EQ(sync_file_system(dir / "stage/a/file").error().os_code(), ENOTDIR);
}

}  // namespace
}  // namespace zoq
