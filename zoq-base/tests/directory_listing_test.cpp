/*
 * Checks listing a directory in one call with list_directory and entry by entry with
 * DirectoryReader, whose next gives an entry, an empty optional at the end, or an error. Hooks at
 * test points bring about what is hard to time: an entry that vanishes before its type is known,
 * and a read that fails midway. They share the global hooked, which a test fills before it
 * installs its hook.
 */
#include "zoq/base/directory_listing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zoq/base/test_point.hpp"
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
  // Directories are read in no fixed order, so the entries are sorted to match the table row by
  // row.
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
  // Root passes permission checks whatever the mode, so the refusal can only be seen as another
  // user.
  if (::geteuid() != 0) {
    std::filesystem::create_directory(dir / "closed");
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
    EXPECT_EQ(list_directory(dir / "closed").error().kind(), IoErrorKind::PermissionDenied);
    ::chmod((dir / "closed").c_str(), 0700);
  }
}

// The choice hooks of the tests below: every entry of `directory` is
// examined and "gone" removed first; a read of it fails past `good_reads`.
struct Hooked {
  std::filesystem::path directory;
  std::size_t good_reads = 0;
  std::size_t reads = 0;
};
// The hooks capture nothing and find their data here. Assigning the whole struct also sets reads
// back to 0.
Hooked hooked;

// Removes the hook when the test's scope ends, also when an ASSERT returns early, so that it
// cannot act on a later test.
struct Unhook {
  ~Unhook() { set_test_choice_hook(nullptr); }
};

TEST(DirectoryListing, AnEntryRemovedBeforeItsExaminationIsSkippedOrReported) {
  TempDir dir;
  write_file(dir / "kept", "x");
  hooked = {dir.path()};
  set_test_choice_hook([](std::string_view point, std::string_view name) {
    if (point != kEntryTypeUnknownPoint) return false;
    if (name == "gone") std::filesystem::remove(hooked.directory / "gone");
    return true;
  });
  const Unhook unhook;
  for (const VanishedEntry vanished : {VanishedEntry::Skip, VanishedEntry::Report}) {
    SCOPED_TRACE(vanished == VanishedEntry::Skip ? "skip" : "report");
    // Written anew each round, because the hook deleted it in the round before.
    write_file(dir / "gone", "x");
    auto reader = DirectoryReader::open(dir.path(), vanished);
    ASSERT_TRUE(reader);
    std::vector<std::string> names;
    std::size_t not_found = 0;
    for (;;) {
      auto entry = reader->next();
      // An error is one outcome of next, not the end: only the empty optional leaves the loop.
      // Report yields one NotFound for the lost entry, Skip yields none.
      if (!entry) {
        EXPECT_EQ(entry.error().kind(), IoErrorKind::NotFound);
        EXPECT_FALSE(reader->ended()) << "the listing goes on";
        ++not_found;
        continue;
      }
      if (!*entry) break;
      names.push_back((*entry)->name);
    }
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_EQ(not_found, vanished == VanishedEntry::Skip ? 0u : 1u);
  }
  write_file(dir / "gone", "x");
  const auto listed = list_directory(dir.path());
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(listed->size(), 1u);
}

TEST(DirectoryListing, AFailedReadEndsTheListing) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) write_file(dir / name, "x");
  // One good read: the first makes reads 1, which is not above 1; the second makes it 2 and fails.
  hooked = {dir.path(), 1};
  set_test_choice_hook([](std::string_view point, std::string_view subject) {
    return point == kDirectoryReadFailsPoint && subject == hooked.directory.native() &&
           ++hooked.reads > hooked.good_reads;
  });
  const Unhook unhook;
  auto reader = DirectoryReader::open(dir.path());
  ASSERT_TRUE(reader);
  const auto first = reader->next();
  ASSERT_TRUE(first && *first);
  EXPECT_FALSE(reader->ended());
  const auto failed = reader->next();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_code(), EIO);
  EXPECT_TRUE(reader->ended());
  const auto after = reader->next();
  EXPECT_TRUE(after && !*after) << "the end, and no more reads";
  // The third call to next must not reach the hook, or this would be 3.
  EXPECT_EQ(hooked.reads, 2u);
}

}  // namespace
}  // namespace zoq
