#include "zoq/base/child_process.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace zoq {

ChildProcess::~ChildProcess() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
  }
  return *this;
}

ChildProcess ChildProcess::adopt(pid_t pid) {
  // pidfds are close-on-exec by definition.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return ChildProcess(pid, fd < 0 ? -1 : fd);
}

std::expected<int, IoError> ChildProcess::reap() {
  siginfo_t info{};
  int rc;
  do {
    rc = pidfd_ >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED)
                     : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(IoError::last_os_error());
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

std::expected<int, IoError> ChildProcess::wait() {
  if (pid_ < 0) return std::unexpected(IoError::from_errno(ECHILD));
  return reap();
}

void ChildProcess::wait_on_thread(asio::any_io_executor executor,
                                  std::move_only_function<void(std::expected<int, IoError>)> done) {
  // Shared, so that a thread that cannot start leaves the callback here.
  auto waiter = std::make_shared<std::move_only_function<void()>>([this, executor, done = std::move(done)]() mutable {
    auto outcome = reap();
    asio::post(executor, [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
  });
  try {
    std::thread([waiter] { (*waiter)(); }).detach();
  } catch (const std::system_error&) {
    // Not even a thread: wait here rather than report a running child ended.
    (*waiter)();
  }
}

void ChildProcess::async_wait(asio::any_io_executor executor,
                              std::move_only_function<void(std::expected<int, IoError>)> done) {
  if (pid_ < 0) {
    done(std::unexpected(IoError::from_errno(ECHILD)));
    return;
  }
  // The descriptor object watches a duplicate so that it can own and close its copy.
  const int watch_fd = pidfd_ >= 0 ? ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0) : -1;
  if (watch_fd < 0) {
    wait_on_thread(std::move(executor), std::move(done));
    return;
  }
  std::shared_ptr<asio::posix::stream_descriptor> descriptor;
  try {
    descriptor = std::make_shared<asio::posix::stream_descriptor>(executor, watch_fd);
  } catch (const std::system_error&) {
    ::close(watch_fd);
    wait_on_thread(std::move(executor), std::move(done));
    return;
  }
  descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                         [this, executor, descriptor, done = std::move(done)](const std::error_code& error) mutable {
                           descriptor->close();
                           // A failed watch says nothing about the child: wait for it another way.
                           if (error) {
                             wait_on_thread(std::move(executor), std::move(done));
                             return;
                           }
                           done(reap());
                         });
}

}  // namespace zoq
