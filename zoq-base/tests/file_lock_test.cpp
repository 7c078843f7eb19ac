/*
 * Takes exclusive and shared locks on lock files and checks who is refused, for how long, and what
 * happens to the file itself. A LockFile holds its lock until it is destroyed or overwritten with
 * an empty one, and the cases use both ways to release it. Refusals come back at once as an error,
 * which expect_held checks in one place.
 */
#include "zoq/base/file_lock.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "zoq/testing/temp_dir.hpp"

extern char** environ;

namespace zoq {
namespace {

// A lock held elsewhere shows as kind Other, so callers must tell it by the code EWOULDBLOCK,
// which on Linux equals EAGAIN, 11.
void expect_held(const std::expected<LockFile, IoError>& attempt) {
  ASSERT_FALSE(attempt);
  EXPECT_EQ(attempt.error().kind(), IoErrorKind::Other);
  EXPECT_EQ(attempt.error().os_code(), EWOULDBLOCK);
  EXPECT_EQ(attempt.error().display(), "Resource temporarily unavailable (os error 11)");
}

TEST(FileLock, TwoHandlesInOneProcessConflictUntilTheFirstCloses) {
  testing::TempDir dir;
  const auto path = dir / "x.lock";
  {
    auto first = lock_file_exclusive(path);
    ASSERT_TRUE(first);
    // Both handles belong to this process, so the lock must go with the open file and not with the
    // process, as a POSIX record lock would.
    expect_held(lock_file_exclusive(path));
    expect_held(lock_file_shared(path));
  }
  EXPECT_TRUE(lock_file_exclusive(path));
}

TEST(FileLock, SharedLocksCoexistAndExcludeTheExclusiveOne) {
  testing::TempDir dir;
  const auto path = dir / "x.lock";
  auto a = lock_file_shared(path);
  auto b = lock_file_shared(path);
  ASSERT_TRUE(a && b);
  expect_held(lock_file_exclusive(path));
  *a = LockFile();
  // One shared holder is left, and that is enough to keep the exclusive lock out.
  expect_held(lock_file_exclusive(path));
  *b = LockFile();
  EXPECT_TRUE(lock_file_exclusive(path));
}

TEST(FileLock, NeverTruncatesOrWritesTheFile) {
  testing::TempDir dir;
  testing::write_file(dir / "full.lock", "keep me");
  { ASSERT_TRUE(lock_file_exclusive(dir / "full.lock")); }
  EXPECT_EQ(testing::read_file(dir / "full.lock"), "keep me");
  { ASSERT_TRUE(lock_file_exclusive(dir / "new.lock")); }
  EXPECT_EQ(std::filesystem::file_size(dir / "new.lock"), 0u);
}

TEST(FileLock, AMissingDirectoryIsTheOpenError) {
  testing::TempDir dir;
  auto attempt = lock_file_exclusive(dir / "missing" / "x.lock");
  ASSERT_FALSE(attempt);
  EXPECT_EQ(attempt.error().kind(), IoErrorKind::NotFound);
}

// Only close-on-exec keeps the descriptor out of a plainly spawned child.
TEST(FileLock, ASpawnedChildDoesNotInheritTheLock) {
  testing::TempDir dir;
  const auto path = dir / "x.lock";
  auto held = lock_file_exclusive(path);
  ASSERT_TRUE(held);
  std::string program = "sleep", seconds = "30";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  pid_t pid = 0;
  // The child starts while the lock is held and sleeps for 30 seconds, so an inherited descriptor
  // would still hold the lock when the parent lets go below.
  ASSERT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  *held = LockFile();
  EXPECT_TRUE(lock_file_exclusive(path));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace zoq
