/*
 * Keeps a file open for reading in a separate Python process until finish or the destructor runs.
 * The script creates the ready file after its open, so the file is already held when the
 * constructor returns.
 */
#include "zoq/testing/open_file_holder.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "zoq/testing/child.hpp"

namespace zoq::testing {

namespace {

constexpr const char* kHolderScript =
    "import sys\n"
    "f = open(sys.argv[1], 'rb')\n"
    "open(sys.argv[2], 'w').close()\n"
    "sys.stdin.read()\n";

}  // namespace

OpenFileHolder::OpenFileHolder(const std::filesystem::path& file) {
  const std::filesystem::path ready = file.parent_path() / (file.filename().string() + ".holder-ready");
  std::filesystem::remove(ready);
  const SpawnedChild child =
      spawn_child({"/usr/bin/python3", "-c", kHolderScript, file.string(), ready.string()}, {}, true);
  pid_ = child.pid;
  stdin_fd_ = child.stdin_fd;
  if (const ChildWait wait = wait_for_file(pid_, ready); !wait) {
    // No destructor runs for an object whose constructor throws, so the child is ended and reaped
    // here.
    finish();
    throw std::runtime_error("the holder never opened " + file.string() + ": " + wait.describe());
  }
  std::filesystem::remove(ready);
}

// Resetting both members makes a repeated call return 0 without waiting, so the destructor can
// follow an explicit call.
int OpenFileHolder::finish() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
  int status = 0;
  if (pid_ > 0) ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

OpenFileHolder::~OpenFileHolder() { finish(); }

}  // namespace zoq::testing
