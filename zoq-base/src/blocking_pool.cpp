#include "zoq/base/blocking_pool.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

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

BlockingPool::BlockingPool(std::size_t threads) : pool_(std::max<std::size_t>(threads, 1)) {}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::stop() {
  pool_.stop();
  pool_.join();
}

BlockingPool& BlockingPool::shared() {
  // Blocking work is mostly waiting on disks and children: more threads than cores.
  static BlockingPool pool(std::max(8u, std::thread::hardware_concurrency() * 2));
  return pool;
}

}  // namespace zoq
