/*
 * Holds a flock on a file from a separate Python process for as long as the object lives. The
 * constructor returns only once the ready file shows that the lock is taken. The destructor closes
 * the child's stdin, which ends the script and so drops the lock.
 */
#include "zoq/testing/lock_holder.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "zoq/testing/child.hpp"

namespace zoq::testing {

namespace {

// Takes the lock, reports through the ready file, holds until stdin closes.
constexpr const char* kHolderScript =
    "import fcntl, os, sys\n"
    "f = open(sys.argv[1], 'a')\n"
    "fcntl.flock(f, fcntl.LOCK_EX if sys.argv[2] == 'x' else fcntl.LOCK_SH)\n"
    "open(sys.argv[3], 'w').close()\n"
    "sys.stdin.read()\n";

}  // namespace

LockHolder::LockHolder(const std::filesystem::path& lock_file, bool exclusive) {
  std::filesystem::create_directories(lock_file.parent_path());
  const std::filesystem::path ready = lock_file.string() + ".holder-ready";
  // A ready file left from before would end the wait below while the lock is not yet held.
  std::filesystem::remove(ready);
  const SpawnedChild child = spawn_child(
      {"/usr/bin/python3", "-c", kHolderScript, lock_file.string(), exclusive ? "x" : "s", ready.string()}, {}, true);
  pid_ = child.pid;
  stdin_fd_ = child.stdin_fd;
  if (const ChildWait wait = wait_for_file(pid_, ready); !wait) {
    this->~LockHolder();
    throw std::runtime_error("the lock holder never took " + lock_file.string() + ": " + wait.describe());
  }
  std::filesystem::remove(ready);
}

LockHolder::~LockHolder() {
  // Closing has to come before waitpid, which would otherwise block on a script still reading.
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

}  // namespace zoq::testing
