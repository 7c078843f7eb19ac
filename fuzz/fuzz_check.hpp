// Shared by the fuzz targets: a violated property ends the run with a message,
// which libFuzzer reports together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zoq::fuzz {

inline void check(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace zoq::fuzz
