// Performance events: INFO, target "zoq_launcher::performance", written only
// when the measured operation succeeded.
//
//   performance_event("storage initialization completed",
//                     {{"operation", "storage_open"}, {"connection_us", c},
//                      {"migration_us", m}}, start);
//
// The helper appends `elapsed_us` (since `start`, monotonic clock, whole
// microseconds) and `outcome`="success" after the given fields.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string_view>

#include "zoq/base/log.hpp"

namespace zoq {

inline constexpr std::string_view kPerformanceTarget = "zoq_launcher::performance";

void performance_event(std::string_view message, std::initializer_list<log::Field> fields,
                       std::chrono::steady_clock::time_point start);

}  // namespace zoq
