// The desktop tests' entry: gtest's own flags, and --reported-cpus=N to run
// as on a machine that reports N processors (CMake runs the OutsideWaits
// tests so for 1, 2 and 4: nothing they wait on may be sized by the count).
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "zoq/base/processor_count.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  constexpr std::string_view kReportedCpus = "--reported-cpus=";
  for (int i = 1; i < argc; ++i) {
    std::string_view value = argv[i];
    std::size_t count = 0;
    const bool known = value.starts_with(kReportedCpus);
    if (known) value.remove_prefix(kReportedCpus.size());
    const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (!known || failed != std::errc() || end != value.data() + value.size() || count == 0) {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
    // Before any test starts a thread that could read it.
    zoq::override_processor_count_for_testing(count);
  }
  return RUN_ALL_TESTS();
}
