// GuardedState<T>: a shared state behind one mutex that stays broken once a
// holder ended abnormally (an exception left the locked section).
//
// Lifecycle, ActivationInbox, UpdateState and DistributionCancelState each
// sit in one. A broken state never clears for the rest of the process: every
// later `with_lock` answers PoisonedLock without running its callable, and the
// command turns that into its state's domain "poisoned lock" error.
//
// Threading: any thread; callables run under the mutex and must stay short.
#pragma once

#include <atomic>
#include <expected>
#include <mutex>
#include <type_traits>
#include <utility>

#include "commands/command_error.hpp"

namespace zoq::desktop {

template <class T>
class GuardedState {
 public:
  template <class... Args>
  explicit GuardedState(Args&&... args) : value_(std::forward<Args>(args)...) {}
  GuardedState(const GuardedState&) = delete;
  GuardedState& operator=(const GuardedState&) = delete;

  // Runs `fn(T&)` under the lock and returns its result, or PoisonedLock when
  // an earlier holder broke the state. An exception escaping `fn` breaks the
  // state and propagates.
  template <class F, class R = std::invoke_result_t<F&, T&>>
  std::expected<R, PoisonedLock> with_lock(F&& fn) {
    std::unique_lock lock(mutex_);
    if (poisoned_.load(std::memory_order_relaxed)) return std::unexpected(PoisonedLock{});
    struct Breaker {
      std::atomic<bool>& flag;
      bool armed = true;
      ~Breaker() {
        if (armed) flag.store(true, std::memory_order_relaxed);
      }
    } breaker{poisoned_};
    if constexpr (std::is_void_v<R>) {
      fn(value_);
      breaker.armed = false;
      return {};
    } else {
      R result = fn(value_);
      breaker.armed = false;
      return result;
    }
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace zoq::desktop
