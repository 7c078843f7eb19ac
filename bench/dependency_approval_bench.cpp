// The approval digest of a dependency change, computed on both calls of the
// change over every project file as read: here the largest files the readers
// accept, 1 MiB each for the manifest, requirements, current lock and new lock.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "zoq/core/project/dependency_change.hpp"

namespace {

void BM_ApprovalDigestOver1MiBFiles(benchmark::State& state) {
  const std::string manifest(1 << 20, 'm');
  const std::optional<std::string> requirements(std::string(1 << 20, 'r'));
  const std::optional<std::string> lock(std::string(1 << 20, 'l'));
  const std::string new_lock(1 << 20, 'n');
  for (auto _ : state)
    benchmark::DoNotOptimize(zoq::core::project::dependency_approval_digest(manifest, requirements, lock, new_lock));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4 * (1 << 20));
}
BENCHMARK(BM_ApprovalDigestOver1MiBFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
