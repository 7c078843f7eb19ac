// Poisonable<T>: a value behind one mutex that stays broken once a holder
// ended abnormally inside its critical section.
//
// The shared states of the desktop (lifecycle, activation inbox, update and
// cancellation states) sit behind one each. `lock` runs a callable under the
// mutex; an exception escaping it marks the state poisoned (and propagates),
// and every later `lock` answers `Poisoned` without running its callable. The
// state is never repaired.
//
// Thread safety: any thread; the callable must not take another such lock.
#pragma once

#include <expected>
#include <string_view>
#include <mutex>
#include <type_traits>
#include <utility>

namespace zoq {

struct Poisoned {};

// What every command answers about a broken shared state.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class Poisonable {
 public:
  template <class... Args>
  explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}

  template <class F, class R = std::invoke_result_t<F&, T&>>
  std::expected<R, Poisoned> lock(F&& fn) {
    std::lock_guard guard(mutex_);
    if (poisoned_) return std::unexpected(Poisoned{});
    try {
      if constexpr (std::is_void_v<R>) {
        fn(value_);
        return {};
      } else {
        return fn(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace zoq
