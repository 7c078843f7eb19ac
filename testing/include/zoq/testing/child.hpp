// Real child processes for tests: started with posix_spawn (argument vector,
// no shell unless asked), optionally with a pipe on standard input that the
// test closes to let the child end; and the waits for a child to start or
// make progress, which end as soon as the child has ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zoq::testing {

struct SpawnedChild {
  pid_t pid = -1;
  int stdin_fd = -1;  // write end of the child's standard input, or -1
};

// Starts `argv[0]` with `argv`, the current environment plus `extra_env`
// ("NAME=value"); with `stdin_pipe`, the child's standard input is a pipe.
SpawnedChild spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                         bool stdin_pipe = false);

// A spawned child that is killed and reaped when the value ends, unless the
// test reaped it first: a case that fails half-way leaves no child behind
// to write into the folders that the case is removing.
class ScopedChild {
 public:
  explicit ScopedChild(SpawnedChild child) : child_(child) {}
  ~ScopedChild();
  ScopedChild(const ScopedChild&) = delete;
  ScopedChild& operator=(const ScopedChild&) = delete;
  ScopedChild(ScopedChild&& other) noexcept;
  ScopedChild& operator=(ScopedChild&&) = delete;

  pid_t pid() const { return child_.pid; }
  // Closes the child's standard input (its signal to end), if it has one.
  void close_stdin();
  // Reaps the child (closing its input first); its wait status.
  int wait();
  // SIGKILL, then wait().
  int kill();

 private:
  SpawnedChild child_;
};

// Measured on 8 cores: the longest a test waits for a child to start or make
// progress. A healthy child takes a fraction of it even under a sanitizer on
// a loaded machine, and a dead one ends the wait at once, so it only bounds
// a hung child; it stays well below the suites' CTest limit so that the case
// reports the hang and removes its folders before CTest kills the binary.
inline constexpr std::chrono::seconds kChildWaitOnEightCores{300};

// `on_eight_cores` stretched by how many fewer cores this process may run
// on, as scripts/scaled-timeout stretches the CTest limits.
std::chrono::milliseconds scaled_limit(std::chrono::milliseconds on_eight_cores);

// How a wait on a child ended; true when the awaited state was reached.
struct ChildWait {
  enum class End { reached, child_ended, timed_out };
  End end = End::timed_out;
  int status = 0;  // child_ended: its wait status
  std::chrono::milliseconds limit{};
  explicit operator bool() const { return end == End::reached; }
  std::string describe() const;
};

// Polls `reached` until it holds, the child `pid` ends (it is left to be
// reaped by its owner) or the limit runs out. A `pid` of -1 watches no
// child: the progress awaited is this process's own.
ChildWait wait_for_child(pid_t pid, const std::function<bool()>& reached,
                         std::chrono::milliseconds limit = scaled_limit(kChildWaitOnEightCores));

// Waits until `path` exists (a child's report that it is ready), ending early
// when the child `pid` ends first.
ChildWait wait_for_file(pid_t pid, const std::filesystem::path& path,
                        std::chrono::milliseconds limit = scaled_limit(kChildWaitOnEightCores));

// Waits (at most `limit`) until `path` exists, where no child of this
// process is to write it; false when it never appeared.
bool wait_for_file(const std::filesystem::path& path,
                   std::chrono::milliseconds limit = scaled_limit(kChildWaitOnEightCores));

}  // namespace zoq::testing
