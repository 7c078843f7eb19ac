// The process's console interrupt notifier. The shell, which takes SIGINT
// on its event loop (exit_signals.hpp), publishes on it; a running download
// job subscribes for the length of its run, so Ctrl+C cancels the job while
// the same signal stays an exit request for the shell. Once the process's
// end is granted, the final interrupt reaches the runs that only start
// during the end too.
//
// Publishing is not async-signal-safe: call it from an ordinary thread.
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
// lives; once the subscription is destroyed it never runs again. After the
// final interrupt it runs once before this returns, on the calling thread.
ConsoleInterruptSubscription subscribe_console_interrupt(std::function<void()> on_interrupt);

void publish_console_interrupt();

// The process is ending: interrupts every live subscription, and every one
// made from now on as it is made, so that a run handed over just before the
// end cannot start after the interrupt and miss it.
void publish_final_console_interrupt();

}  // namespace zoq
