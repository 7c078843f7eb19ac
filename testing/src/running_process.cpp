#include "zoq/testing/running_process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "zoq/testing/child.hpp"

extern char** environ;

namespace zoq::testing {

namespace {

// The state letter in <entry>/stat.
char state_of(const std::filesystem::path& entry) {
  std::ifstream stat(entry / "stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// Whether a thread other than the leader runs the image.
bool another_thread_runs(const std::filesystem::path& entry, pid_t leader, const std::filesystem::path& image) {
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator(entry / "task", ignored)) {
    if (task.path().filename() == std::to_string(leader)) continue;
    if (std::filesystem::read_symlink(task.path() / "exe", ignored) == image) return true;
  }
  return false;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

RunningProcess::RunningProcess(const std::vector<std::string>& argv, const std::filesystem::path& working_directory)
    : RunningProcess(argv, working_directory, Until::image_replaced) {}

std::unique_ptr<RunningProcess> RunningProcess::without_main_thread(const std::filesystem::path& image,
                                                                    const std::filesystem::path& working_directory) {
  std::filesystem::copy_file(ZOQ_MAIN_THREAD_EXIT_PROGRAM, image);
  std::filesystem::permissions(image, std::filesystem::perms::owner_all);
  return std::unique_ptr<RunningProcess>(
      new RunningProcess({image.native()}, working_directory, Until::main_thread_ended));
}

RunningProcess::RunningProcess(const std::vector<std::string>& argv, const std::filesystem::path& working_directory,
                               Until until) {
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
  // The exec has happened once /proc shows the new image; the main thread
  // has ended once the leader is a zombie and another thread shows it.
  const std::filesystem::path entry = "/proc/" + std::to_string(pid_);
  const auto image = std::filesystem::weakly_canonical(argv[0]);
  const auto reached = [&] {
    if (until == Until::main_thread_ended) return state_of(entry) == 'Z' && another_thread_runs(entry, pid_, image);
    std::error_code ignored;
    return std::filesystem::read_symlink(entry / "exe", ignored) == image;
  };
  const ChildWait wait = wait_for_child(pid_, reached);
  if (!wait && until == Until::main_thread_ended) {
    kill_and_reap(std::exchange(pid_, -1));
    throw std::runtime_error("the main thread of " + argv[0] + " did not end alone: " + wait.describe());
  }
}

RunningProcess::~RunningProcess() {
  if (pid_ > 0) kill_and_reap(pid_);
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
