// Engine registry listing and build discovery on real trees.
//
// list_engines re-inspects every registered build on each call (the
// maintenance panel polls it every 4 s); discovery must stay bounded however
// large the selected folder is (it reads at most 1024 entries, one level deep).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "zoq/core/engine/engine_discovery.hpp"
#include "zoq/core/engine/engine_registry.hpp"
#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace zoq;

static void BM_ListEngines(benchmark::State& state) {
  testing::TempDir tmp;
  const fs::path sdk = tmp / "sdk";
  testing::write_sdk_root(sdk, "5.2.0\n");
  auto pool = storage::open_storage(tmp / "launcher.sqlite3");
  if (!pool) {
    state.SkipWithError(pool.error().display().c_str());
    return;
  }
  const auto count = state.range(0);
  for (std::int64_t i = 0; i < count; ++i) {
    const fs::path dir = sdk / "Output" / "Bin" / fmt::format("Win64Dev{:04}", i);
    testing::write_engine_build(dir, {"zoqEditor.exe", "zoqPlayer.exe", "zoqMCP.exe"});
    auto added = pool->call([&](storage::Connection& c) {
      return c.execute("INSERT INTO installations(binary_dir, sdk_root, is_default) VALUES (?, ?, ?)", dir.native(),
                       sdk.native(), i == 0);
    });
    if (!added) {
      state.SkipWithError(added.error().display().c_str());
      return;
    }
  }
  for (auto _ : state) {
    auto listing = core::engine::list_engines(*pool).get();
    if (!listing || static_cast<std::int64_t>(listing->size()) != count) {
      state.SkipWithError("listing failed");
      return;
    }
    benchmark::DoNotOptimize(listing);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ListEngines)->Arg(1)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// A selection holding 10,000 directories (100 builds among them, the rest
// empty folders): discovery reads only the first 1024 entries.
static void BM_DiscoverUnderTenThousandDirectories(benchmark::State& state) {
  testing::TempDir tmp;
  const fs::path scan = tmp / "big";
  fs::create_directories(scan);
  for (int i = 0; i < 10'000; ++i) {
    const fs::path dir = scan / fmt::format("d{:05}", i);
    if (i % 100 == 0) {
      testing::write_engine_build(dir, {"zoqEditor.exe"});
    } else {
      fs::create_directory(dir);
    }
  }
  for (auto _ : state) {
    auto builds = core::engine::discover_engine_builds(scan);
    if (!builds) {
      state.SkipWithError(builds.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(builds);
  }
}
BENCHMARK(BM_DiscoverUnderTenThousandDirectories)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
