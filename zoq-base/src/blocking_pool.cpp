#include "zoq/base/blocking_pool.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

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
  std::deque<Task> unrun;
  {
    std::unique_lock lock(mutex_);
    if (stopped_) {
      lock.unlock();
      task = nullptr;  // reports its cancellation on this thread
      return;
    }
    retired.swap(retired_);
    if (!idle_threads_.empty()) {
      // The thread idle the shortest time, so that the others can reach their timeout.
      Worker& idle = *idle_threads_.back();
      idle_threads_.pop_back();
      idle.handed = std::move(task);
      ++running_tasks_;
      idle.wake.notify_one();
    } else {
      queue_.push_back(std::move(task));
      if (threads_.size() < max_threads_) {
        threads_.emplace_front();
        const auto self = threads_.begin();
        try {
          self->thread = std::thread([this, self] { work(self); });
        } catch (const std::system_error&) {
          // No thread to be had: a running thread takes the queue when its
          // task ends, but with none alive no caller may wait on it.
          threads_.erase(self);
          if (threads_.empty()) unrun.swap(queue_);
        }
      }
    }
  }
  unrun.clear();  // reports their cancellation on this thread
  for (std::thread& thread : retired) thread.join();
}

void BlockingPool::work(Workers::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped_) return;  // joined by stop()
    Task task;
    if (!queue_.empty()) {
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_tasks_;
    } else {
      idle_threads_.push_back(&*self);
      const bool handed = self->wake.wait_for(lock, idle_timeout_, [&] { return stopped_ || self->handed; });
      if (stopped_) return;  // what was handed over, stop() took back
      if (!handed) {
        std::erase(idle_threads_, &*self);
        break;
      }
      task = std::exchange(self->handed, nullptr);
    }
    lock.unlock();
    task();
    task = nullptr;  // what the task held is released before it counts as ended
    lock.lock();
    if (--running_tasks_ == 0 && queue_.empty()) idle_.notify_all();
  }
  // Idle for the whole timeout: the thread ends, and a later caller joins it.
  retired_.push_back(std::move(self->thread));
  threads_.erase(self);
}

void BlockingPool::stop() {
  std::deque<Task> unrun;
  Workers threads;
  std::vector<std::thread> retired;
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    unrun.swap(queue_);
    // Handed over but not started: as good as queued.
    for (Worker& worker : threads_) {
      if (!worker.handed) continue;
      unrun.push_back(std::exchange(worker.handed, nullptr));
      --running_tasks_;
    }
    idle_threads_.clear();
    // The running threads' own iterators stay valid in the moved list.
    threads.swap(threads_);
    retired.swap(retired_);
  }
  for (Worker& worker : threads) worker.wake.notify_all();
  idle_.notify_all();
  unrun.clear();
  for (Worker& worker : threads) worker.thread.join();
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
