// AsyncMutex: a mutual-exclusion lock that tasks wait for without blocking a
// thread, granted in arrival order (Asio has none).
//
//   mutex.async_lock(executor, [](AsyncMutex::Guard guard) { ... });
//
// The handler runs on `executor` once the lock is granted and holds it for as
// long as its Guard lives; the guard may be moved into later continuations
// (a launch keeps it across the start of a child). Destroying the guard hands
// the lock to the next waiter, posted to that waiter's executor.
//
// Thread safety: every member is safe from any thread. The mutex must outlive
// its guards and waiters (owners keep it in a shared_ptr).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

namespace zoq {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    bool owns_lock() const { return mutex_ != nullptr; }
    void release() {
      if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  template <class Handler>
  void async_lock(asio::any_io_executor executor, Handler&& handler) {
    std::move_only_function<void()> grant = [this, executor, h = std::forward<Handler>(handler)]() mutable {
      asio::post(executor, [this, h = std::move(h)]() mutable { h(Guard(this)); });
    };
    {
      std::lock_guard lock(state_);
      if (locked_) {
        waiters_.push_back(std::move(grant));
        return;
      }
      locked_ = true;
    }
    grant();
  }

  // The lock at once, or an empty guard when it is held or awaited.
  Guard try_lock() {
    std::lock_guard lock(state_);
    if (locked_) return Guard();
    locked_ = true;
    return Guard(this);
  }

 private:
  void unlock() {
    std::move_only_function<void()> next;
    {
      std::lock_guard lock(state_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();  // ownership passes straight on: the lock never looks free to a newcomer
  }

  std::mutex state_;
  bool locked_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

}  // namespace zoq
