/*
 * Turns SIGINT and SIGTERM into bytes in a pipe, so that ordinary code can wait on a descriptor
 * and take the requests one by one. Before take_over_exit_signals has succeeded, the descriptor is
 * -1 and take_exit_signal returns nullopt.
 */
#include "zoq/base/exit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zoq {

namespace {

std::atomic<int> g_read_end{-1};
std::atomic<int> g_write_end{-1};

void record(int number) {
  // The handler may interrupt code that is about to read errno, so write must not leave its own
  // value there.
  const int saved = errno;
  const char byte = static_cast<char>(number);
  // A full pipe drops the request: hundreds of them already wait.
  [[maybe_unused]] const ssize_t written = ::write(g_write_end.load(std::memory_order_relaxed), &byte, 1);
  errno = saved;
}

void set_action(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  ::sigaddset(&action.sa_mask, SIGINT);
  ::sigaddset(&action.sa_mask, SIGTERM);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

std::expected<void, IoError> take_over_exit_signals() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(IoError::last_os_error());
  // Both ends are stored before the handler is installed, so it never finds -1 to write to.
  g_read_end.store(ends[0]);
  g_write_end.store(ends[1]);
  set_action(record);
  return {};
}

int exit_signal_descriptor() { return g_read_end.load(); }

std::optional<ExitSignal> take_exit_signal() {
  const int fd = g_read_end.load();
  if (fd < 0) return std::nullopt;
  char byte = 0;
  ssize_t n = 0;
  do {
    n = ::read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  // The pipe does not block: when it is empty, read fails and the caller gets nullopt at once.
  if (n != 1) return std::nullopt;
  return byte == SIGINT ? ExitSignal::interrupt : ExitSignal::terminate;
}

void restore_exit_signal_defaults() { set_action(SIG_DFL); }

}  // namespace zoq
