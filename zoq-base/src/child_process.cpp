#include "zoq/base/child_process.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <utility>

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

std::expected<ChildProcess, IoError> ChildProcess::adopt(pid_t pid) {
  // pidfds are close-on-exec by definition.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return ChildProcess(pid, fd);
}

std::expected<int, IoError> ChildProcess::reap() {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(IoError::last_os_error());
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

std::expected<int, IoError> ChildProcess::wait() {
  if (pidfd_ < 0) return std::unexpected(IoError::from_errno(ECHILD));
  return reap();
}

void ChildProcess::async_wait(asio::any_io_executor executor,
                              std::move_only_function<void(std::expected<int, IoError>)> done) {
  if (pidfd_ < 0) {
    done(std::unexpected(IoError::from_errno(ECHILD)));
    return;
  }
  // The descriptor object watches a duplicate so that it can own and close its copy.
  const int watch_fd = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
  if (watch_fd < 0) {
    done(std::unexpected(IoError::last_os_error()));
    return;
  }
  auto descriptor = std::make_shared<asio::posix::stream_descriptor>(executor, watch_fd);
  descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                         [this, descriptor, done = std::move(done)](const std::error_code& error) mutable {
                           descriptor->close();
                           if (error) {
                             done(std::unexpected(IoError::from_error_code(error)));
                             return;
                           }
                           done(reap());
                         });
}

}  // namespace zoq
