/*
 * Exercises atomic replacement, exclusive creation and the cleanup of leftovers on real files in a
 * temporary directory. Most cases end by checking both the target's content and that no temporary
 * name remains, since a failed write must leave neither damage nor litter. One case uses up the
 * process's descriptors to make publishing fail at a chosen moment.
 */
#include "zoq/base/atomic_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "zoq/testing/descriptor_exhaustion.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Each comparison adds 0 or 1, so the sum is the number of entries whose name starts with .tmp.
std::size_t temporaries(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().filename().native().starts_with(".tmp");
  return n;
}

TEST(AtomicFile, ReplaceAndCreate) {
  TempDir dir;
  write_file(dir / "f", "old");
  ASSERT_TRUE(atomic_replace_file(dir / "f", "new", 0600));
  EXPECT_EQ(read_file(dir / "f"), "new");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  ASSERT_TRUE(atomic_create_file(dir / "g", "first"));
  auto again = atomic_create_file(dir / "g", "second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_code(), EEXIST);
  EXPECT_EQ(read_file(dir / "g"), "first");
  EXPECT_EQ(temporaries(dir.path()), 0u);
}

TEST(AtomicFile, StagedFileIsNamedBesideTheTargetAndRemovedUnlessPublished) {
  TempDir dir;
  write_file(dir / "f", "old");
  {
    auto staged = StagedFile::create(dir / "f", "new");
    ASSERT_TRUE(staged);
    const std::string name = staged->temporary_path().filename().native();
    // Four characters of ".tmp" and six alphanumeric ones; the cleanup test below relies on the
    // same form.
    ASSERT_EQ(name.size(), 10u);
    EXPECT_TRUE(name.starts_with(".tmp"));
    for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    EXPECT_EQ(staged->temporary_path().parent_path(), dir.path());
    // The new content is already in the temporary while the target still holds the old, which the
    // checks after this scope confirm.
    EXPECT_EQ(read_file(staged->temporary_path()), "new");
  }
  EXPECT_EQ(read_file(dir / "f"), "old");
  EXPECT_EQ(temporaries(dir.path()), 0u);
}

TEST(AtomicFile, FailedPublishLeavesTargetAndNoTemporary) {
  TempDir dir;
  std::filesystem::create_directories(dir / "d/inner");
  // A file cannot be renamed over a directory, so this fails at publishing, whereas the absent
  // parent below fails with ENOENT.
  auto replaced = atomic_replace_file(dir / "d", "x");
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "d/inner"));
  auto missing = atomic_replace_file(dir / "absent/f", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);
  EXPECT_EQ(temporaries(dir.path()), 0u);
}

// What can fail happens before the rename: a publish that fails leaves the
// target as it was, and one that renamed has succeeded.
TEST(AtomicFile, PublishFailsBeforeTheRenameOrNotAtAll) {
  if (testing::kDescriptorExhaustionSkipped) GTEST_SKIP() << testing::kDescriptorExhaustionSkipped;
  TempDir dir;
  write_file(dir / "f", "old");
  // Both are staged while descriptors are still available, so that only the publishing steps meet
  // the shortage.
  auto replacing = StagedFile::create(dir / "f", "new");
  auto creating = StagedFile::create(dir / "g", "new");
  ASSERT_TRUE(replacing && creating);
  {
    // The directory cannot be opened for its flush.
    testing::DescriptorsExhausted exhausted;
    const auto replaced = std::move(*replacing).publish_replacing();
    const auto created = std::move(*creating).publish_without_replacing();
    ASSERT_FALSE(replaced);
    ASSERT_FALSE(created);
    EXPECT_EQ(replaced.error().os_code(), EMFILE);
    EXPECT_EQ(created.error().os_code(), EMFILE);
  }
  // Read only after the scope has ended, because opening the file needs a descriptor again.
  EXPECT_EQ(read_file(dir / "f"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "g"));
  EXPECT_EQ(temporaries(dir.path()), 0u);

  // The same two operations succeed once descriptors are back, so the failures above came from the
  // shortage alone.
  ASSERT_TRUE(atomic_replace_file(dir / "f", "new"));
  ASSERT_TRUE(atomic_create_file(dir / "g", "new"));
  EXPECT_EQ(read_file(dir / "f"), "new");
  EXPECT_EQ(read_file(dir / "g"), "new");
}

TEST(AtomicFile, StaleTemporariesOfKilledWritesAreRemoved) {
  TempDir dir;
  // A killed write leaves its staged file; only names of that form go.
  std::string stale;
  {
    auto staged = StagedFile::create(dir / "f", "half");
    ASSERT_TRUE(staged);
    stale = staged->temporary_path().filename().native();
    // Copied while the staged file exists, since leaving the scope removes it; renaming the copy
    // to the old name afterwards imitates a writer that was killed.
    std::filesystem::copy_file(staged->temporary_path(), dir / "copy");
  }
  std::filesystem::rename(dir / "copy", dir / stale);
  // Near misses of the form: three and seven characters after the prefix instead of six, a hyphen
  // among the six, no leading dot, and an ordinary name.
  for (const char* kept : {".tmpABC", ".tmpABCDEFG", ".tmp-abcde", "tmpABCDEF", "f"}) write_file(dir / kept, "k");
  // The name fits the form, yet a directory must stay; the link below fits too and must go, though
  // its target does not exist.
  std::filesystem::create_directory(dir / ".tmpDIR123");
  std::filesystem::create_symlink("/nonexistent", dir / ".tmpLNK123");

  auto removed = remove_stale_temporary_files(dir.path());
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 2u);  // the staged file and the dangling link
  EXPECT_FALSE(std::filesystem::exists(dir / stale));
  // Asks about the link itself, as exists would follow it and report false even if it were still
  // there.
  EXPECT_FALSE(std::filesystem::is_symlink(dir / ".tmpLNK123"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".tmpDIR123"));
  for (const char* kept : {".tmpABC", ".tmpABCDEFG", ".tmp-abcde", "tmpABCDEF", "f"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
  }
  EXPECT_EQ(remove_stale_temporary_files(dir / "absent").error().kind(), IoErrorKind::NotFound);
}

}  // namespace
}  // namespace zoq
