// A real process kept running for a test (a tool "using" a tree): started
// with a chosen working directory and killed and reaped when the value ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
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

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace zoq::testing
