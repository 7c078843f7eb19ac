#include "zoq/base/blocking_pool.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include <asio/post.hpp>

#include "process_services.hpp"

namespace zoq {
namespace {

// How often the reactor thread asks for a thread again while the system refuses them.
constexpr std::chrono::milliseconds kRetryInterval{20};

}  // namespace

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

void BlockingPool::submit(Task task, Unrun unrun) {
  std::vector<std::thread> retired;
  std::vector<Task> cancelled;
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
      queue_.push_back({std::move(task), unrun});
      // No thread to be had: a running thread takes the queue when its task
      // ends. With none alive, a caller that can be told is told at once;
      // the rest waits for the thread that the reactor thread starts.
      if (threads_.size() < max_threads_ && !start_thread() && threads_.empty()) {
        for (auto queued = queue_.begin(); queued != queue_.end();) {
          if (queued->unrun == Unrun::cancelled) {
            cancelled.push_back(std::move(queued->task));
            queued = queue_.erase(queued);
          } else {
            ++queued;
          }
        }
        if (!queue_.empty() && !retrying_) {
          retrying_ = true;
          asio::post(reactor_, [this] { retry_start(); });
        }
      }
    }
  }
  cancelled.clear();  // reports their cancellation on this thread
  for (std::thread& thread : retired) thread.join();
}

bool BlockingPool::start_thread() {
  threads_.emplace_front();
  const auto self = threads_.begin();
  try {
    self->thread = std::thread([this, self] { work(self); });
    return true;
  } catch (const std::system_error&) {
    threads_.erase(self);
    return false;
  }
}

void BlockingPool::retry_start() {
  std::unique_lock lock(mutex_);
  // The reactor thread waits here only while no pool thread lives to run
  // what it would hand over; a thread started by a caller ends the wait too.
  while (!stopped_ && !queue_.empty() && threads_.empty()) {
    if (start_thread()) {
      // One thread for each waiting task, as if each had started its own.
      while (threads_.size() < std::min(queue_.size(), max_threads_) && start_thread()) {
      }
      break;
    }
    retry_wake_.wait_for(lock, kRetryInterval);
  }
  retrying_ = false;
}

void BlockingPool::work(Workers::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped_) return;  // joined by stop()
    Task task;
    if (!queue_.empty()) {
      task = std::move(queue_.front().task);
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
  std::deque<Queued> unrun;
  Workers threads;
  std::vector<std::thread> retired;
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    unrun.swap(queue_);
    // Handed over but not started: as good as queued.
    for (Worker& worker : threads_) {
      if (!worker.handed) continue;
      unrun.push_back({std::exchange(worker.handed, nullptr), Unrun::cancelled});
      --running_tasks_;
    }
    idle_threads_.clear();
    // The running threads' own iterators stay valid in the moved list.
    threads.swap(threads_);
    retired.swap(retired_);
  }
  for (Worker& worker : threads) worker.wake.notify_all();
  idle_.notify_all();
  retry_wake_.notify_all();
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
