// Package-store maintenance inspection over a store at its 10,000-object
// bound with 1,000 registered projects, each locking one object and naming it
// in its prepared environment: one pass over objects/, every object's
// metadata read and checked, one lease probe per object, the retention
// inspection of every project. Without `apply`, so each run sees the same
// store. No standard tool does this work, so the row prints its goal
// (500 ms) and the ratio to it. ZOQ_BENCH_OBJECTS and ZOQ_BENCH_PROJECTS
// shrink the store for a profiler run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "peak_rss.hpp"
#include "zoq/core/project/environment_index_file.hpp"
#include "zoq/core/project/package_store_inspection.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/storage/project_registration_queries.hpp"
#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/store_objects.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

namespace dist = zoq::distribution;
using namespace zoq::core::project;

int count(const char* name, int fallback) {
  const char* given = std::getenv(name);
  return given != nullptr ? std::atoi(given) : fallback;
}

const int kObjects = count("ZOQ_BENCH_OBJECTS", 10'000);
const int kProjects = count("ZOQ_BENCH_PROJECTS", 1'000);

struct Store {
  zoq::testing::TempDir dir;
  std::filesystem::path data = dir / "data";
  zoq::storage::Pool pool;
  dist::PackageStore store;

  Store() : pool(*zoq::storage::open_storage(dir / "launcher.sqlite3")) {
    store = *dist::open_package_store_at_data_dir(data);
    const auto build = zoq::testing::valid_build_manifest();
    for (int i = 0; i < kObjects; ++i) {
      auto placed = zoq::testing::place_plugin_object(
          store, zoq::testing::valid_plugin_manifest(fmt::format("org.bench.plugin{}", i)));
      if (i >= kProjects) continue;
      const std::string id = fmt::format("00000000-0000-4000-8000-{:012}", i);
      auto project = zoq::testing::write_package_project(
          dir / fmt::format("p{}", i), id,
          zoq::testing::requirements_bytes(zoq::testing::requirements_of({placed.package.artifact.plugin})));
      const std::string lock = zoq::testing::write_resolved_lock(project, std::vector{placed.package}, build);
      auto manifest = read_project_manifest(project.manifest);
      dist::PluginEnvironmentIndex index;
      index.schema_version = 1;
      index.roots.emplace_back(placed.path.native());
      if (!manifest || !write_plugin_environment_index(index, prepared_environment_index_path(data, *manifest, lock)))
        throw std::runtime_error("project setup failed");
      if (!zoq::storage::storage_upsert_project(pool, id, project.manifest.native(), "P", "1.2.3"))
        throw std::runtime_error("registration failed");
    }
  }
};

void BM_InspectPackageStore(benchmark::State& state) {
  static std::unique_ptr<Store> fixture;
  if (!fixture) fixture = std::make_unique<Store>();
  const double start = zoq::bench::reset_peak_rss();
  double total_ms = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    auto report = inspect_package_store(fixture->store, std::nullopt, false, 256, fixture->pool, fixture->data);
    if (!report || report->objects.size() != static_cast<std::size_t>(kObjects)) {
      state.SkipWithError(report ? "wrong object count" : report.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(report);
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
  constexpr double kGoalMs = 500;
  state.counters["goal_ms"] = kGoalMs;
  if (state.iterations() > 0) state.counters["ratio"] = total_ms / static_cast<double>(state.iterations()) / kGoalMs;
  state.counters["peak_rss_growth_kib"] = zoq::bench::status_kib("VmHWM:") - start;
}
BENCHMARK(BM_InspectPackageStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
