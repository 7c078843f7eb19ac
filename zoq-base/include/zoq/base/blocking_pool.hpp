// BlockingPool: the thread pool for file, process and archive work.
//
// `run_blocking` hands a callable to the pool and returns a future of its
// result; an exception escaping the callable, or a pool stopped before the
// task ran, becomes a TaskFailure instead of crossing the boundary. Task ids
// come from one process-wide counter.
//
// Thread safety: all members are safe to call from any thread.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <future>
#include <memory>
#include <type_traits>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "zoq/base/task_failure.hpp"

namespace zoq {

std::uint64_t next_task_id();

// Turns the exception currently being handled into a panic report.
TaskFailure task_failure_from_current_exception(std::uint64_t task_id);

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // The process's shared pool (created on first use).
  static BlockingPool& shared();

  asio::thread_pool& executor() { return pool_; }

  // Stops accepting work and joins; queued tasks that never ran report
  // "was cancelled".
  void stop();

  template <class F, class R = std::invoke_result_t<F&>>
  std::future<std::expected<R, TaskFailure>> run_blocking(F&& work) {
    const std::uint64_t id = next_task_id();
    auto promise = std::make_shared<std::promise<std::expected<R, TaskFailure>>>();
    auto future = promise->get_future();
    // The guard reports cancellation when the task is destroyed unrun.
    struct Pending {
      std::shared_ptr<std::promise<std::expected<R, TaskFailure>>> promise;
      std::uint64_t id = 0;
      bool done = false;
      ~Pending() {
        if (!done && promise) {
          try {
            promise->set_value(std::unexpected(TaskFailure::cancelled(id)));
          } catch (...) {
          }
        }
      }
    };
    auto pending = std::make_shared<Pending>();  // built in place: a copy would report too
    pending->promise = promise;
    pending->id = id;
    asio::post(pool_, [pending, fn = std::forward<F>(work)]() mutable {
      pending->done = true;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          pending->promise->set_value({});
        } else {
          pending->promise->set_value(fn());
        }
      } catch (...) {
        pending->promise->set_value(std::unexpected(task_failure_from_current_exception(pending->id)));
      }
    });
    return future;
  }

 private:
  asio::thread_pool pool_;
};

// run_blocking on the shared pool.
template <class F>
auto run_blocking(F&& work) {
  return BlockingPool::shared().run_blocking(std::forward<F>(work));
}

}  // namespace zoq
