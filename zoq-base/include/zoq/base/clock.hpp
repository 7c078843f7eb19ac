// Clocks: the wall clock (UTC timestamps, dates) and the monotonic clock
// (durations), as seams tests can replace.
#pragma once

#include <chrono>
#include <cstdint>

namespace zoq {

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  static const WallClock& system();
};

// Whole microseconds between two instants of the monotonic clock.
inline std::uint64_t elapsed_us(std::chrono::steady_clock::time_point start,
                                std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now()) {
  if (end < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
}

}  // namespace zoq
