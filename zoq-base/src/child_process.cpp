#include "zoq/base/child_process.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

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

namespace {

// A child without a descriptor is looked at soon after the wait starts, then
// less and less often, up to a pace that costs next to nothing.
constexpr std::chrono::milliseconds kFirstPoll{1};
constexpr std::chrono::milliseconds kSlowestPoll{100};

}  // namespace

std::expected<std::optional<int>, IoError> ChildProcess::collect(int options) {
  siginfo_t info{};
  int rc;
  do {
    rc = pidfd_ >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | options)
                     : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | options);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(IoError::last_os_error());
  if (info.si_pid == 0) return std::nullopt;  // WNOHANG, and still running
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

std::expected<int, IoError> ChildProcess::reap() {
  auto ended = collect(0);
  if (!ended) return std::unexpected(std::move(ended).error());
  return **ended;
}

std::expected<int, IoError> ChildProcess::wait() {
  if (pid_ < 0) return std::unexpected(IoError::from_errno(ECHILD));
  return reap();
}

void ChildProcess::poll(asio::any_io_executor executor, Done done) {
  // Posted, so that even a child already ended is reported on the executor.
  asio::post(executor, [this, executor, done = std::move(done)]() mutable {
    poll_after(std::move(executor), std::move(done), kFirstPoll);
  });
}

void ChildProcess::poll_after(asio::any_io_executor executor, Done done, std::chrono::milliseconds interval) {
  auto ended = collect(WNOHANG);
  if (!ended) return done(std::unexpected(std::move(ended).error()));
  if (*ended) return done(**ended);
  const auto next = std::min(interval * 2, kSlowestPoll);
  std::shared_ptr<asio::steady_timer> timer;
  try {
    timer = std::make_shared<asio::steady_timer>(executor, interval);
  } catch (const std::system_error&) {
    // No reactor, and no descriptor to make one: the interval passes on this
    // thread (the executor's threads may block), then the executor looks
    // again, so that its context's end still ends the wait.
    std::this_thread::sleep_for(interval);
    asio::post(executor, [this, executor, done = std::move(done), next]() mutable {
      poll_after(std::move(executor), std::move(done), next);
    });
    return;
  }
  timer->async_wait([this, executor, timer, done = std::move(done), next](const std::error_code&) mutable {
    poll_after(std::move(executor), std::move(done), next);
  });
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
    poll(std::move(executor), std::move(done));
    return;
  }
  std::shared_ptr<asio::posix::stream_descriptor> descriptor;
  try {
    descriptor = std::make_shared<asio::posix::stream_descriptor>(executor, watch_fd);
  } catch (const std::system_error&) {
    ::close(watch_fd);
    poll(std::move(executor), std::move(done));
    return;
  }
  descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                         [this, executor, descriptor, done = std::move(done)](const std::error_code& error) mutable {
                           descriptor->close();
                           // A failed watch says nothing about the child: wait for it another way.
                           if (error) {
                             poll(std::move(executor), std::move(done));
                             return;
                           }
                           done(reap());
                         });
}

}  // namespace zoq
