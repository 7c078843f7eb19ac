// ChildProcess: a started child, watched through a pidfd so that its end can
// be awaited on an Asio executor without a thread per child and without
// reaping anyone else's children.
//
// Nothing may set SIGCHLD to SIG_IGN or reap with waitpid(-1): either would
// steal the status, and the wait would fail with ECHILD.
//
// A child is never reported ended while it runs: where no descriptor can be
// had (pidfd_open or its copy failing when descriptors run out), the executor
// looks at the child on a timer, without waiting, until it has ended. That
// wait is work of the executor like any other, so it goes when the
// executor's context goes and never reports into a context already
// destroyed. A context that has no reactor yet and cannot make one has no
// timer either: the executor's thread sleeps through each interval, and the
// wait then looks again through the executor, until a descriptor comes free.
//
// Ownership: move-only; the owner of the handle is the one waiter. Destroying
// the handle closes the pidfd; it neither kills nor reaps the child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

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

  // Takes charge of a child of this process just started: through a pidfd,
  // or by its pid alone when pidfd_open fails. Never fails, so a started
  // child always has its waiter.
  static ChildProcess adopt(pid_t pid);

  pid_t pid() const { return pid_; }

  // Waits for the end of the child on `executor` and reaps it; `done`
  // receives its exit code (128 + N when killed by signal N) or the error of
  // the reaping (ECHILD: someone else reaped it), and runs only once the
  // child has ended. The handle, and the executor's context, must stay alive
  // until `done` runs.
  void async_wait(asio::any_io_executor executor, std::move_only_function<void(std::expected<int, IoError>)> done);

  // Blocks until the child ends and reaps it.
  std::expected<int, IoError> wait();

 private:
  using Done = std::move_only_function<void(std::expected<int, IoError>)>;

  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  std::expected<int, IoError> reap();
  // Reaps the child; with WNOHANG in `options`, nullopt while it runs.
  std::expected<std::optional<int>, IoError> collect(int options);
  // For when no descriptor can watch the child: looks at it on `executor`.
  void poll(asio::any_io_executor executor, Done done);
  void poll_after(asio::any_io_executor executor, Done done, std::chrono::milliseconds interval);

  pid_t pid_ = -1;
  int pidfd_ = -1;
};

}  // namespace zoq
