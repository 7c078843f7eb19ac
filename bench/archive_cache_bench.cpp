// Archive cache at its 100,000-entry bound: listing, the usage read, the
// quota check with a quota set (what a transfer pays per attempt), a trim that
// sorts everything and deletes one entry, and a trim that deletes all.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "zoq/distribution/archive/cache_usage.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

using namespace zoq::distribution;

struct Fixture {
  zoq::testing::TempDir home;
  // Must stay declared after home: members are initialised in declaration order, and this one
  // opens its directory under home.
  ArchiveCache cache = *open_archive_cache_under(home.path());
  void fill() {
    for (std::size_t i = 0; i < kCacheEntryLimit; ++i) {
      // The zero-padded index makes 64 hex digits, so names are unique. One entry in ten is a
      // partial.
      const auto path = cache.path / fmt::format("{:064x}.{}", i, i % 10 == 0 ? "partial" : "zip");
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      // Sets the length without writing data, which keeps the fill quick. Sizes run from 0 to 4095
      // bytes and repeat, so entries 0 and 4096 are both empty.
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(i % 4096)) != 0) std::abort();
      ::close(fd);
    }
  }
};

// Filled on first use and then shared by the benchmarks that call it, including repeated calls of
// the same one. They call it before their timed loop, so the fill is not measured.
Fixture& full_cache() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    f->fill();
    return f;
  }();
  return *fixture;
}

void BM_ListEntries(benchmark::State& state) {
  auto& f = full_cache();
  for (auto _ : state) benchmark::DoNotOptimize(list_cache_entries(f.cache)->size());
}
BENCHMARK(BM_ListEntries)->Unit(benchmark::kMillisecond);

void BM_ReadUsage(benchmark::State& state) {
  auto& f = full_cache();
  for (auto _ : state) benchmark::DoNotOptimize(read_cache_usage(f.cache)->archive_bytes);
}
BENCHMARK(BM_ReadUsage)->Unit(benchmark::kMillisecond);

void BM_QuotaCheckWithQuota(benchmark::State& state) {
  auto& f = full_cache();
  // A quota far above the cache's size, so the check has a limit to compare with yet still admits
  // the 1 MiB request.
  if (!set_cache_quota(f.cache, UINT64_MAX / 2)) std::abort();
  for (auto _ : state) {
    if (!check_cache_quota(f.cache, 1 << 20)) std::abort();
  }
  // The cache is shared, so the quota must not outlast this benchmark.
  if (!set_cache_quota(f.cache, std::nullopt)) std::abort();
}
BENCHMARK(BM_QuotaCheckWithQuota)->Unit(benchmark::kMillisecond);

void BM_TrimOneEntry(benchmark::State& state) {
  auto& f = full_cache();
  for (auto _ : state) {
    const auto before = read_cache_usage(f.cache);
    const auto total = before->archive_bytes + before->partial_bytes;
    // One byte below the present total forces a deletion. Since the shared cache shrinks with
    // every pass, the total is read anew inside the timed loop, and the fixed count of 5 keeps the
    // cache nearly full.
    benchmark::DoNotOptimize(trim_archive_cache(f.cache, total - 1));
  }
}
BENCHMARK(BM_TrimOneEntry)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TrimEverything(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Emptying the shared cache would spoil it for others, so this builds its own, with the timer
    // stopped for both the fill and the removal.
    auto f = std::make_unique<Fixture>();
    f->fill();
    state.ResumeTiming();
    if (trim_archive_cache(f->cache, 0)->archive_count != 0) std::abort();
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TrimEverything)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
