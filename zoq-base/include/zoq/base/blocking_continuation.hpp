// run_blocking_then: run_blocking for a caller that must not wait. The task
// runs on the blocking pool and hands its result, or the TaskFailure, to
// `done` on the pool thread that ran it (or on the thread that drops it
// unrun, as "was cancelled"), so nothing blocks between the two. The task
// and what it captured are destroyed before `done` runs, so a resource it
// held is free by the time the caller hears of the result.
//
// Thread safety: safe to call from any thread.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/post.hpp>

#include "zoq/base/blocking_pool.hpp"

namespace zoq {

template <class F, class Done, class R = std::invoke_result_t<std::decay_t<F>&>>
void run_blocking_then(BlockingPool& pool, F&& work, Done&& done) {
  struct Pending {
    std::decay_t<Done> done;
    std::uint64_t id = 0;
    bool ran = false;
    explicit Pending(Done&& d) : done(std::forward<Done>(d)) {}
    ~Pending() {
      if (ran) return;
      try {
        done(std::expected<R, TaskFailure>(std::unexpected(TaskFailure::cancelled(id))));
      } catch (...) {
      }
    }
  };
  auto pending = std::make_shared<Pending>(std::forward<Done>(done));
  pending->id = next_task_id();
  using Work = std::decay_t<F>;
  asio::post(pool.executor(), [pending, task = std::optional<Work>(std::forward<F>(work))]() mutable {
    pending->ran = true;
    Work& fn = *task;
    // Built in place: a result type need not be assignable.
    auto outcome = [&]() -> std::expected<R, TaskFailure> {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          return {};
        } else {
          return fn();
        }
      } catch (...) {
        return std::unexpected(task_failure_from_current_exception(pending->id));
      }
    }();
    task.reset();
    pending->done(std::move(outcome));
  });
}

// On the shared pool.
template <class F, class Done>
void run_blocking_then(F&& work, Done&& done) {
  run_blocking_then(BlockingPool::shared(), std::forward<F>(work), std::forward<Done>(done));
}

}  // namespace zoq
