#include "zoq/base/blocking_pool.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "process_services.hpp"

namespace zoq {

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

TaskFailure task_failure_from_current_exception(std::uint64_t task_id) {
  try {
    throw;
  } catch (const std::exception& e) {
    return TaskFailure::panicked(task_id, std::string(e.what()));
  } catch (...) {
    return TaskFailure::panicked(task_id);
  }
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(std::max<std::size_t>(max_threads, 1)),
      idle_timeout_(idle_timeout),
      reactor_work_(asio::make_work_guard(reactor_)),
      reactor_thread_([this] { reactor_.run(); }) {}

BlockingPool::~BlockingPool() { stop(); }

BlockingPool& BlockingPool::shared() { return detail::process_services().pool; }

void BlockingPool::submit(Task task) {
  std::vector<std::thread> retired;
  {
    std::unique_lock lock(mutex_);
    if (stopped_) {
      lock.unlock();
      task = nullptr;  // reports its cancellation on this thread
      return;
    }
    queue_.push_back(std::move(task));
    retired.swap(retired_);
    if (queue_.size() > waiting_threads_ && threads_.size() < max_threads_) {
      threads_.emplace_front();
      const auto self = threads_.begin();
      try {
        *self = std::thread([this, self] { work(self); });
      } catch (const std::system_error&) {
        // No thread to be had: the task waits for one that is running now,
        // or for the next caller's attempt.
        threads_.erase(self);
        wake_.notify_one();
      }
    } else {
      wake_.notify_one();
    }
  }
  for (std::thread& thread : retired) thread.join();
}

void BlockingPool::work(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped_) return;  // joined by stop()
    if (queue_.empty()) {
      ++waiting_threads_;
      const bool woken = wake_.wait_for(lock, idle_timeout_, [this] { return stopped_ || !queue_.empty(); });
      --waiting_threads_;
      if (!woken) break;
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++running_tasks_;
    lock.unlock();
    task();
    task = nullptr;  // what the task held is released before it counts as ended
    lock.lock();
    if (--running_tasks_ == 0 && queue_.empty()) idle_.notify_all();
  }
  // Idle for the whole timeout: the thread ends, and a later caller joins it.
  retired_.push_back(std::move(*self));
  threads_.erase(self);
}

void BlockingPool::stop() {
  std::deque<Task> unrun;
  std::list<std::thread> threads;
  std::vector<std::thread> retired;
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    unrun.swap(queue_);
    // The running threads' own iterators stay valid in the moved list.
    threads.swap(threads_);
    retired.swap(retired_);
  }
  wake_.notify_all();
  idle_.notify_all();
  unrun.clear();
  for (std::thread& thread : threads) thread.join();
  for (std::thread& thread : retired) thread.join();
  // The reactor last: a task that was still running may have started a wait.
  reactor_work_.reset();
  reactor_.stop();
  if (reactor_thread_.joinable()) reactor_thread_.join();
}

bool BlockingPool::wait_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return running_tasks_ == 0 && queue_.empty(); });
}

std::size_t BlockingPool::thread_count() const {
  const std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace zoq
