#include "zoq/testing/running_process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace zoq::testing {

RunningProcess::RunningProcess(const std::vector<std::string>& argv, const std::filesystem::path& working_directory) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn failed for " + argv[0]);
  // The exec has happened once /proc shows the new image.
  const auto exe = "/proc/" + std::to_string(pid_) + "/exe";
  const auto image = std::filesystem::weakly_canonical(argv[0]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(exe, ignored) == image) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

RunningProcess::~RunningProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

namespace {

constexpr int kNamespacesRefused = 77;

// In the holder (a fork of the test): starts a PID namespace whose first
// process, named `name`, exits while a second member lives; its exit kills
// that member and then waits for it to be reaped, which the holder does only
// once `release_fd` reaches its end. Reports the first process's id on
// `report_fd` as soon as the member is unreaped, so the exit is being held.
[[noreturn]] void hold_in_exit(const std::string& name, int report_fd, int release_fd) {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) ::_exit(kNamespacesRefused);
  int go[2];
  if (::pipe(go) != 0) ::_exit(1);
  const pid_t first = ::fork();
  if (first < 0) ::_exit(1);
  if (first == 0) {
    ::prctl(PR_SET_NAME, name.c_str());
    ::close(go[1]);
    char byte;
    (void)::read(go[0], &byte, 1);  // the end of the pipe, once the member has closed its copy
    ::_exit(0);
  }
  const pid_t member = ::fork();
  if (member < 0) ::_exit(1);
  if (member == 0) {
    ::close(go[1]);
    for (;;) ::pause();
  }
  ::close(go[1]);
  siginfo_t info{};
  if (::waitid(P_PID, member, &info, WEXITED | WNOWAIT) != 0) ::_exit(1);
  if (::write(report_fd, &first, sizeof first) != sizeof first) ::_exit(1);
  char byte;
  while (::read(release_fd, &byte, 1) > 0) {
  }
  ::waitpid(member, nullptr, 0);
  ::waitpid(first, nullptr, 0);
  ::_exit(0);
}

}  // namespace

std::unique_ptr<EndedProcess> EndedProcess::start(Stage stage, const std::string& name) {
  std::unique_ptr<EndedProcess> ended(new EndedProcess());
  if (stage == Stage::unreaped) {
    ended->pid_ = ::fork();
    if (ended->pid_ < 0) throw std::runtime_error("fork failed");
    if (ended->pid_ == 0) {
      ::prctl(PR_SET_NAME, name.c_str());
      ::_exit(0);
    }
    siginfo_t info{};
    if (::waitid(P_PID, ended->pid_, &info, WEXITED | WNOWAIT) != 0) throw std::runtime_error("waitid failed");
    return ended;
  }
  int report[2];
  int release[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    throw std::runtime_error("pipe failed");
  }
  ended->holder_ = ::fork();
  if (ended->holder_ == 0) {
    ::close(report[0]);
    ::close(release[1]);
    hold_in_exit(name, report[1], release[0]);
  }
  ::close(report[1]);
  ::close(release[0]);
  ended->release_fd_ = release[1];
  if (ended->holder_ < 0) {
    ::close(report[0]);
    throw std::runtime_error("fork failed");
  }
  pid_t held = -1;
  const bool reported = ::read(report[0], &held, sizeof held) == sizeof held;
  ::close(report[0]);
  if (reported) {
    ended->pid_ = held;
    return ended;
  }
  ::close(std::exchange(ended->release_fd_, -1));
  int status = 0;
  ::waitpid(std::exchange(ended->holder_, -1), &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNamespacesRefused) return nullptr;
  throw std::runtime_error("the process held in its exit could not be set up");
}

EndedProcess::~EndedProcess() {
  if (release_fd_ >= 0) ::close(release_fd_);
  if (holder_ > 0) {
    ::waitpid(holder_, nullptr, 0);
  } else if (pid_ > 0) {
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace zoq::testing
