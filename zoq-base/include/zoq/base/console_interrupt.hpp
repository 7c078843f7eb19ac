// The process's console interrupt notifier. The program's one SIGINT handler
// (the shell's GLib signal source) publishes on it; a running download job
// subscribes for the length of its run, so Ctrl+C cancels the job while the
// same signal stays an exit request for the shell.
//
// Publishing is not async-signal-safe: call it from an ordinary thread (a
// GLib signal source runs on the main loop, not in the handler).
// Thread safety: any thread. Callbacks run on the publishing thread while the
// notifier's mutex is held, so a callback must only record and wake; it must
// not subscribe or publish.
#pragma once

#include <cstdint>
#include <functional>

namespace zoq {

class ConsoleInterruptSubscription {
 public:
  ConsoleInterruptSubscription() = default;
  explicit ConsoleInterruptSubscription(std::uint64_t id) : id_(id) {}
  ~ConsoleInterruptSubscription();
  ConsoleInterruptSubscription(ConsoleInterruptSubscription&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  ConsoleInterruptSubscription& operator=(ConsoleInterruptSubscription&& other) noexcept;
  ConsoleInterruptSubscription(const ConsoleInterruptSubscription&) = delete;
  ConsoleInterruptSubscription& operator=(const ConsoleInterruptSubscription&) = delete;

 private:
  std::uint64_t id_ = 0;
};

// `on_interrupt` runs for every interrupt published while the subscription
// lives; once the subscription is destroyed it never runs again.
ConsoleInterruptSubscription subscribe_console_interrupt(std::function<void()> on_interrupt);

void publish_console_interrupt();

}  // namespace zoq
