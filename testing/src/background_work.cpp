/*
 * Blocks until the shared blocking pool is idle, for at most 30 seconds, and returns the pool's
 * answer.
 */
#include "zoq/testing/background_work.hpp"

#include <chrono>

#include "zoq/base/blocking_pool.hpp"

namespace zoq::testing {

bool wait_for_background_work() {
  return BlockingPool::shared().wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(30));
}

}  // namespace zoq::testing
