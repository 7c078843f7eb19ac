// A real process kept running for a test (a tool "using" a tree): started
// with a chosen working directory and killed and reaped when the value ends;
// also one whose main thread has ended while its other thread runs on. And a
// real child that has ended but is still listed in /proc.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zoq::testing {

class RunningProcess {
 public:
  // Starts `argv[0]` (an absolute path) with `argv` in `working_directory`;
  // returns once the process has replaced its image (its /proc exe is argv[0]).
  RunningProcess(const std::vector<std::string>& argv, const std::filesystem::path& working_directory);
  ~RunningProcess();
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  // Copies the kit's program to `image` and starts it there: its main thread
  // ends (pthread_exit) while a second thread runs on. Returns once the main
  // thread has ended, so the thread-group leader is a zombie.
  static std::unique_ptr<RunningProcess> without_main_thread(const std::filesystem::path& image,
                                                             const std::filesystem::path& working_directory);

  pid_t pid() const { return pid_; }

 private:
  enum class Until { image_replaced, main_thread_ended };
  RunningProcess(const std::vector<std::string>& argv, const std::filesystem::path& working_directory, Until until);
  pid_t pid_ = -1;
};

// A child named `name` (its /proc comm) that has ended but is still listed:
// `unreaped`, a zombie this process has not waited for yet; `exiting`, one
// held inside its exit, after it gave up its image and directories and
// before it turns into a zombie. The held one is the first process of a PID
// namespace of its own, whose exit waits until every other member is reaped,
// and a second member stays unreaped until the value ends. Everything is
// reaped when the value ends.
class EndedProcess {
 public:
  enum class Stage { unreaped, exiting };
  // Returns once the child is in that stage; null when this machine refuses
  // the user and PID namespaces that `exiting` needs.
  static std::unique_ptr<EndedProcess> start(Stage stage, const std::string& name);
  ~EndedProcess();
  EndedProcess(const EndedProcess&) = delete;
  EndedProcess& operator=(const EndedProcess&) = delete;

  pid_t pid() const { return pid_; }

 private:
  EndedProcess() = default;
  pid_t pid_ = -1;
  pid_t holder_ = -1;   // exiting: the parent of both members, a child of ours
  int release_fd_ = -1; // exiting: closing it lets the holder reap them
};

}  // namespace zoq::testing
