/*
 * Yields the stored override when it is above zero, otherwise the hardware thread count, raised to
 * 1 when the library reports 0 for unknown.
 */
#include "zoq/base/processor_count.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace zoq {

namespace {
std::atomic<std::size_t> g_override{0};
}

std::size_t processor_count() {
  if (const std::size_t count = g_override.load(std::memory_order_relaxed); count > 0) return count;
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

void override_processor_count_for_testing(std::size_t count) { g_override.store(count, std::memory_order_relaxed); }

}  // namespace zoq
