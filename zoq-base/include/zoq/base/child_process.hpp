// ChildProcess: a started child, watched through a pidfd so that its end can
// be awaited on an Asio executor without a thread per child and without
// reaping anyone else's children.
//
// Nothing may set SIGCHLD to SIG_IGN or reap with waitpid(-1): either would
// steal the status, and the wait would fail with ECHILD.
//
// Ownership: move-only; the owner of the handle is the one waiter. Destroying
// the handle closes the pidfd; it neither kills nor reaps the child.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>

#include <asio/any_io_executor.hpp>

#include "zoq/base/io_error.hpp"

namespace zoq {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Takes charge of a child of this process just started (pidfd_open).
  static std::expected<ChildProcess, IoError> adopt(pid_t pid);

  pid_t pid() const { return pid_; }

  // Waits for the end of the child on `executor` and reaps it; `done`
  // receives its exit code (128 + N when killed by signal N) or the error of
  // the wait. The handle must stay alive until `done` runs.
  void async_wait(asio::any_io_executor executor, std::move_only_function<void(std::expected<int, IoError>)> done);

  // Blocks until the child ends and reaps it.
  std::expected<int, IoError> wait();

 private:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  std::expected<int, IoError> reap();

  pid_t pid_ = -1;
  int pidfd_ = -1;
};

}  // namespace zoq
