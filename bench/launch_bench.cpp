// Starting an engine tool: launch_engine_tool (transactions lock, row, lease,
// preparation with its log file, admission, spawn) beside a bare spawn of
// the same tool. posix_spawn returns once the child has executed, so both
// figures run up to the child's exec; waiting for its end is not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/process_spawn.hpp"
#include "zoq/core/engine/engine_launch.hpp"
#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace zoq;

static void BM_EngineLaunch(benchmark::State& state) {
  testing::TempDir tmp;
  const fs::path bin = fs::canonical(tmp.path()) / "bin";
  testing::write_engine_build(bin, {"zoqEditor.exe"});
  fs::create_directories(tmp / "data" / "logs");
  auto pool = storage::open_storage(tmp / "launcher.sqlite3");
  if (!pool) {
    state.SkipWithError(pool.error().display().c_str());
    return;
  }
  (void)pool->call([&](storage::Connection& c) {
    return c.execute("INSERT INTO installations(binary_dir, is_default) VALUES (?, 1)", bin.native());
  });
  auto launcher = core::engine::new_engine_launcher(*pool, tmp / "data" / "logs", tmp / "data");
  for (auto _ : state) {
    auto started = core::engine::launch_engine_tool(launcher, 1, core::engine::Tool::Editor, std::nullopt, false);
    if (!started) {
      state.SkipWithError(started.error().display().c_str());
      return;
    }
    state.PauseTiming();
    // Keep the table small and under the running limit.
    for (;;) {
      std::promise<bool> ended;
      launcher.snapshot(BlockingPool::shared().executor(), [&](std::vector<core::engine::EngineProcess> v) {
        bool running = false;
        for (const auto& p : v) running = running || p.state == "running";
        ended.set_value(!running);
      });
      if (ended.get_future().get()) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EngineLaunch)->Unit(benchmark::kMicrosecond);

static void BM_BareSpawn(benchmark::State& state) {
  testing::TempDir tmp;
  const fs::path bin = fs::canonical(tmp.path()) / "bin";
  testing::write_engine_build(bin, {"zoqEditor.exe"});
  auto log = create_new_file_for_writing(tmp / "log");
  auto err = duplicate_descriptor(*log);
  const SpawnRequest request{bin / "zoqEditor.exe", {}, bin, {{"PATH", bin.native()}}, &*log, &*err};
  for (auto _ : state) {
    auto child = spawn_process(request);
    if (!child) {
      state.SkipWithError(child.error().display().c_str());
      return;
    }
    state.PauseTiming();
    (void)child->wait();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareSpawn)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
