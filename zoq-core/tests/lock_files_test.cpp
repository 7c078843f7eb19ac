/*
 * Takes the lock files under the data directory and checks that a second holder is refused with an
 * I/O error instead of waiting, and that the lock comes free once its holder is gone. Inside one
 * process the holder is the returned handle, which keeps the lock while it is in scope. For a
 * crash, a separate Python process takes the lock with flock and is killed, so that the kernel has
 * to release it.
 */
#include "zoq/core/lock_files.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include "zoq/core/error_code.hpp"
#include "zoq/testing/temp_dir.hpp"

extern char** environ;

namespace zoq::core {
namespace {

TEST(LockFiles, InstallationTransactionsLockIsCreatedWithItsDirectoryAndExcludesASecondHolder) {
  testing::TempDir dir;
  const auto data = dir / "a" / "b";
  {
    auto first = open_installation_transaction_lock(data);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::filesystem::file_size(data / "installation-transactions.lock"), 0u);
    auto second = lock_installation_transactions(data);
    ASSERT_FALSE(second);
    EXPECT_TRUE(std::holds_alternative<IoError>(second.error().value()));
    // Error 11 is EAGAIN on Linux, the answer to a lock attempt that does not wait.
    EXPECT_EQ(second.error().display(), "Resource temporarily unavailable (os error 11)");
  }
  EXPECT_TRUE(lock_installation_transactions(data));
  // Release leaves the file behind, so its presence does not mean that the lock is held.
  EXPECT_TRUE(std::filesystem::exists(data / "installation-transactions.lock"));
}

TEST(LockFiles, HeldDownloadWorkerLockIsAnIoErrorOfCodeIo) {
  testing::TempDir dir;
  const auto paths = ApplicationPaths::under(dir / "d", dir / "c", dir / "k");
  auto held = open_download_worker_lock(paths);
  ASSERT_TRUE(held);
  auto second = open_download_worker_lock(paths);
  ASSERT_FALSE(second);
  EXPECT_TRUE(std::holds_alternative<IoError>(second.error().value()));
  EXPECT_EQ(classify_error(second.error()), ErrorCode::io);
}

// The holder opens the file itself: a forked copy of this process's handle
// would share this process's lock.
TEST(LockFiles, ALockHeldByAKilledProcessIsFreeAgain) {
  testing::TempDir dir;
  const auto paths = ApplicationPaths::under(dir / "d", dir / "c", dir / "k");
  // The child's open in mode 'a' creates the file but not its directories.
  std::filesystem::create_directories(paths.data);
  const std::string lock = (paths.data / "download-worker.lock").string();
  std::string python = "python3", flag = "-c",
              script = "import fcntl, sys, time\nf = open(sys.argv[1], 'a')\nfcntl.flock(f, fcntl.LOCK_EX)\n"
                       "sys.stdout.write('held\\n')\nsys.stdout.flush()\ntime.sleep(60)",
              arg = lock;
  char* argv[] = {python.data(), flag.data(), script.data(), arg.data(), nullptr};
  int ready[2];
  // With O_CLOEXEC the child keeps only its stdout copy of the pipe, since dup2 clears the flag.
  // If it dies before it writes, the read below ends with 0 instead of blocking.
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  char answer[8] = {};
  ASSERT_GT(::read(ready[0], answer, sizeof answer), 0);  // the child holds the lock now
  ::close(ready[0]);
  auto probe = open_download_worker_lock(paths);
  ASSERT_FALSE(probe);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // waitpid has returned, so the child is gone and its descriptors are closed.
  EXPECT_TRUE(open_download_worker_lock(paths));
}

}  // namespace
}  // namespace zoq::core
