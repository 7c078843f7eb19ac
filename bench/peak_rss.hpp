// Resident-set figures of the benchmark process itself, read from
// /proc/self/status, for benchmarks that report their memory beside their time.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace zoq::bench {

// The value in KiB of a /proc/self/status line such as "VmHWM:"; 0 when absent.
inline double status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size()));
  }
  return 0;
}

// Resets the high-water mark; returns the resident set it starts from.
inline double reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kib("VmRSS:");
}

}  // namespace zoq::bench
