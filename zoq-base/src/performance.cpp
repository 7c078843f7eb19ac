/*
 * Logs a successful operation at info level, with the caller's fields followed by its duration and
 * outcome.
 */
#include "zoq/base/performance.hpp"

#include <vector>

#include "zoq/base/clock.hpp"

namespace zoq {

void performance_event(std::string_view message, std::initializer_list<log::Field> fields,
                       std::chrono::steady_clock::time_point start) {
  // Measured first, so that the sink's own work does not count towards the duration.
  const std::uint64_t elapsed = elapsed_us(start);
  log::Sink* sink = log::installed_sink();
  if (sink == nullptr || !sink->enabled(log::Level::Info, kPerformanceTarget)) return;
  std::vector<log::Field> all(fields);
  all.emplace_back("elapsed_us", elapsed);
  all.emplace_back("outcome", "success");
  sink->write(log::Level::Info, kPerformanceTarget, message, all);
}

}  // namespace zoq
