#include "zoq/base/directory_listing.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "zoq/testing/temp_dir.hpp"

namespace zoq {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(DirectoryListing, ListsEveryEntryWithItsOwnType) {
  TempDir dir;
  write_file(dir / "file", "x");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "link-to-dir");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  auto entries = list_directory(dir.path());
  ASSERT_TRUE(entries);
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries->size(), 4u);
  const std::pair<const char*, FileType> expected[] = {
      {"fifo", FileType::Other}, {"file", FileType::Regular}, {"link-to-dir", FileType::Link}, {"sub", FileType::Directory}};
  for (std::size_t i = 0; i < entries->size(); ++i) {
    EXPECT_EQ((*entries)[i].name, expected[i].first);
    EXPECT_EQ((*entries)[i].type, expected[i].second) << expected[i].first;
  }
  EXPECT_TRUE(list_directory(dir / "sub")->empty());
}

TEST(DirectoryListing, OpeningErrors) {
  TempDir dir;
  write_file(dir / "file", "x");
  EXPECT_EQ(list_directory(dir / "absent").error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(list_directory(dir / "file").error().os_code(), ENOTDIR);
  if (::geteuid() != 0) {
    std::filesystem::create_directory(dir / "closed");
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
    EXPECT_EQ(list_directory(dir / "closed").error().kind(), IoErrorKind::PermissionDenied);
    ::chmod((dir / "closed").c_str(), 0700);
  }
}

}  // namespace
}  // namespace zoq
