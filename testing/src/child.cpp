/*
 * Starts child processes with posix_spawn, waits for something they should bring about, and reaps
 * them. spawn_child hands back a pid and, on request, the write end of a pipe to the child's
 * standard input; ScopedChild owns such a pair and kills and reaps what is left of it. The waiting
 * functions only poll and never reap, so the owner can still collect the exit status afterwards.
 */
#include "zoq/testing/child.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace zoq::testing {

// The pointer arrays borrow the callers' strings, which is enough because posix_spawn has copied
// them into the child by the time it returns. argv must not be empty, and argv[0] is taken as a
// path, with no PATH search.
SpawnedChild spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                         bool stdin_pipe) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (stdin_pipe) {
    // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
    // open and never see end of file. The copy made by dup2 on descriptor 0 loses the flag and
    // survives the exec.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  }
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (stdin_pipe) ::close(pipe_fds[0]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed for " + argv[0]);
  return {pid, stdin_pipe ? pipe_fds[1] : -1};
}

// The source is left with an empty child, so only one of the two kills and closes.
ScopedChild::ScopedChild(ScopedChild&& other) noexcept : child_(std::exchange(other.child_, SpawnedChild{})) {}

ScopedChild::~ScopedChild() {
  if (child_.pid > 0) kill();
  close_stdin();
}

void ScopedChild::close_stdin() {
  if (child_.stdin_fd >= 0) ::close(std::exchange(child_.stdin_fd, -1));
}

// Input is closed before waiting, since a child that reads to end of file would otherwise never
// exit. The pid is forgotten once reaped, so a later wait returns 0 and a later kill cannot hit a
// reused pid.
int ScopedChild::wait() {
  close_stdin();
  int status = 0;
  if (child_.pid > 0) ::waitpid(std::exchange(child_.pid, -1), &status, 0);
  return status;
}

int ScopedChild::kill() {
  if (child_.pid > 0) ::kill(child_.pid, SIGKILL);
  return wait();
}

std::chrono::milliseconds scaled_limit(std::chrono::milliseconds on_eight_cores) {
  // The cores this process may run on, as nproc counts them.
  cpu_set_t set;
  const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  // Rounds up, so fewer cores never get too little time: 4 cores give 11 / 4 = 2, 3 give 10 / 3 =
  // 3, and 1 gives 8.
  const int scale = cores >= 8 ? 1 : (8 + cores - 1) / cores;
  return on_eight_cores * scale;
}

std::string ChildWait::describe() const {
  switch (end) {
    case End::reached:
      return "reached";
    case End::child_ended:
      if (WIFEXITED(status)) return fmt::format("the child exited with {} first", WEXITSTATUS(status));
      return fmt::format("the child died of signal {} first", WTERMSIG(status));
    case End::timed_out:
      break;
  }
  return fmt::format("still not reached after {} s", limit.count() / 1000);
}

ChildWait wait_for_child(pid_t pid, const std::function<bool()>& reached, std::chrono::milliseconds limit) {
  ChildWait wait;
  wait.limit = limit;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (reached()) {
      wait.end = ChildWait::End::reached;
      return wait;
    }
    // WNOWAIT leaves the child to its owner's waitpid.
    siginfo_t info{};
    if (pid > 0 && ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      // What it did just before it ended counts.
      if (reached()) {
        wait.end = ChildWait::End::reached;
        return wait;
      }
      wait.end = ChildWait::End::child_ended;
      // waitid reports a bare exit code or signal number, while describe needs a wait status: exit
      // code 3 becomes 0x300, and signal 9 stays 9.
      wait.status = info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0) : info.si_status;
      return wait;
    }
    // Checked after the condition, so even a zero limit tests it once.
    if (std::chrono::steady_clock::now() >= end) return wait;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ChildWait wait_for_file(pid_t pid, const std::filesystem::path& path, std::chrono::milliseconds limit) {
  return wait_for_child(
      pid,
      [&] {
        std::error_code ignored;
        return std::filesystem::exists(path, ignored);
      },
      limit);
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  // With pid -1 no child is watched; only the file or the limit ends the wait.
  return static_cast<bool>(wait_for_file(-1, path, limit));
}

}  // namespace zoq::testing
