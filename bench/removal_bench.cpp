// Removal's file work: the quarantine inventory that purge journals, the
// fd-relative deletion that follows it, and the running-process check over
// this machine's /proc.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "zoq/base/installation_tree.hpp"
#include "zoq/core/maintenance/process_check.hpp"
#include "zoq/core/maintenance/quarantine_inventory.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// `files` files, 100 per directory, as an engine tree spreads them.
void write_tree(const fs::path& root, std::int64_t files) {
  for (std::int64_t i = 0; i < files; ++i) {
    const fs::path dir = root / fmt::format("d{}", i / 100);
    // The first file of each hundred creates the directory for the rest, so the files must be
    // written in order: i = 200 makes d2, and f250 later lands in it.
    if (i % 100 == 0) fs::create_directories(dir);
    zoq::testing::write_file(dir / fmt::format("f{}", i), "x");
  }
}

void BM_InventoryQuarantine(benchmark::State& state) {
  zoq::testing::TempDir tmp;
  // Written once before timing. Every iteration walks this same tree, so the inventory has to
  // leave it in place.
  write_tree(tmp / "q", state.range(0));
  for (auto _ : state) {
    auto inventory = zoq::core::maintenance::inventory_quarantine_tree(tmp / "q");
    if (!inventory) state.SkipWithError(inventory.error().display().c_str());
    benchmark::DoNotOptimize(zoq::core::maintenance::write_purge_journal(*inventory));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InventoryQuarantine)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_PurgeDeletion(benchmark::State& state) {
  zoq::testing::TempDir tmp;
  for (auto _ : state) {
    // Deletion uses up its input, so each iteration needs a new tree; the clock is stopped while
    // the files are written.
    state.PauseTiming();
    write_tree(tmp / "q", state.range(0));
    state.ResumeTiming();
    if (auto removed = zoq::remove_tree(tmp / "q"); !removed) state.SkipWithError(removed.error().display().c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The count is fixed because the library otherwise chooses it from the timed part alone, and every
// extra iteration would also write 100,000 files off the clock.
BENCHMARK(BM_PurgeDeletion)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ProcessCheck(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zoq::core::maintenance::check_engine_processes_closed("/nonexistent/engines/tree"));
  }
  // Counted after the loop, outside the timing. Processes may start or end meanwhile, so it shows
  // the scale of the scan, not an exact count for each check.
  state.counters["processes"] = static_cast<double>(zoq::snapshot_processes().size());
}
BENCHMARK(BM_ProcessCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
