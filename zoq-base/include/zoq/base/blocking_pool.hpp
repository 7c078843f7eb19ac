// BlockingPool: the threads for file, process, archive and blocking network
// work.
//
// The pool grows with its load: a task that finds no idle thread starts a new
// one, up to `max_threads`; a task beyond that waits, in the order tasks came.
// A thread left idle for `idle_timeout` ends. A task that blocks on the
// outside world (a stalled server, a child that never ends) so holds a thread
// of its own instead of a share of a fixed number, and an idle process keeps
// no threads. A task goes to the thread that became idle last, so a trickle
// of work after a burst keeps only the threads it needs and the rest end.
// When no thread can be started and none is alive to take it, a
// `run_blocking` task is reported "was cancelled" at once instead of waiting
// for a later caller. Work posted through the executor has no caller to tell
// (a mutex grant, a child's end, a continuation): it stays queued, and the
// reactor thread tries again at a short interval until a thread starts.
//
// `run_blocking` hands a callable to the pool and returns a future of its
// result; an exception escaping the callable, or a pool stopped before the
// task ran, becomes a TaskFailure instead of crossing the boundary. Task ids
// come from one process-wide counter.
//
// `executor()` is an asio executor over the pool: what is posted to it runs
// as a pool task, and the timers and descriptors made with it are watched by
// the pool's one reactor thread, which hands every completion to the pool.
//
// Thread safety: all members are safe to call from any thread; `stop` must
// not be called from a task of the same pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/execution.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "zoq/base/task_failure.hpp"

namespace zoq {

std::uint64_t next_task_id();

// Turns the exception currently being handled into a panic report.
TaskFailure task_failure_from_current_exception(std::uint64_t task_id);

class BlockingPool {
 public:
  static constexpr std::size_t kDefaultMaxThreads = 512;
  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{10'000};

  explicit BlockingPool(std::size_t max_threads = kDefaultMaxThreads,
                        std::chrono::milliseconds idle_timeout = kDefaultIdleTimeout);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // The process's shared pool (created on first use, with the default cap
  // and idle timeout).
  static BlockingPool& shared();

  class Executor {
   public:
    explicit Executor(BlockingPool& pool) noexcept : pool_(&pool) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return pool_->reactor_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
      return asio::execution::blocking.never;
    }
    template <class F>
    void execute(F&& f) const {
      pool_->submit(Task(std::forward<F>(f)), Unrun::waits);
    }
    friend bool operator==(const Executor& a, const Executor& b) noexcept { return a.pool_ == b.pool_; }
    friend bool operator!=(const Executor& a, const Executor& b) noexcept { return a.pool_ != b.pool_; }

   private:
    BlockingPool* pool_;
  };

  Executor executor() { return Executor(*this); }

  // Stops accepting work and joins: running tasks end first, queued tasks
  // that never ran report "was cancelled" (destroyed unrun on this thread),
  // and tasks handed over later are dropped at once the same way.
  void stop();

  // Waits until no task runs or waits, or until `deadline`; true when idle.
  bool wait_idle(std::chrono::steady_clock::time_point deadline);

  // Threads alive now, idle ones included.
  std::size_t thread_count() const;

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
    submit(Task([pending, fn = std::forward<F>(work)]() mutable {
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
    }), Unrun::cancelled);
    return future;
  }

 private:
  using Task = std::move_only_function<void()>;
  // What becomes of a task when no thread is alive and none can be started:
  // cancelled only where its caller is told so.
  enum class Unrun { cancelled, waits };
  struct Queued {
    Task task;
    Unrun unrun;
  };

  // One pool thread; its members other than `thread` are guarded by mutex_.
  struct Worker {
    std::thread thread;
    std::condition_variable wake;  // a task handed over, or the pool stopping
    Task handed;                   // set by submit for this idle thread alone
  };
  using Workers = std::list<Worker>;

  void submit(Task task, Unrun unrun);
  void work(Workers::iterator self);
  // With mutex_ held; false when the system refuses the thread.
  bool start_thread();
  // On the reactor thread: starts threads for the queue once the system lets it.
  void retry_start();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;

  mutable std::mutex mutex_;
  std::condition_variable idle_;  // the last task ended
  std::deque<Queued> queue_;      // only while no thread is idle
  Workers threads_;
  std::vector<Worker*> idle_threads_;  // the one that became idle last at the back
  std::vector<std::thread> retired_;   // ended on their own, joined by the next caller
  std::size_t running_tasks_ = 0;      // handed to a thread, started or about to be
  bool stopped_ = false;
  bool retrying_ = false;                // retry_start is posted or running
  std::condition_variable retry_wake_;  // the pool stopping

  // Declared last, so destroyed first: destroying a pending wait may hand a
  // task over, which needs the queue and its lock.
  asio::io_context reactor_;
  asio::executor_work_guard<asio::io_context::executor_type> reactor_work_;
  std::thread reactor_thread_;
};

// run_blocking on the shared pool.
template <class F>
auto run_blocking(F&& work) {
  return BlockingPool::shared().run_blocking(std::forward<F>(work));
}

}  // namespace zoq
