/*
 * Supplies the process-wide WallClock, a stateless object over the system clock, built on the
 * first call to system().
 */
#include "zoq/base/clock.hpp"

namespace zoq {

namespace {
class SystemWallClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

const WallClock& WallClock::system() {
  static const SystemWallClock clock;
  return clock;
}

}  // namespace zoq
