// Database benchmarks: opening (fresh and migrated), the unbounded project
// list, the bounded download list over a long history, pool round trips and
// lock attempts.
#include <benchmark/benchmark.h>

#include <memory>

#include "zoq/base/file_lock.hpp"
#include "zoq/storage/download_queries.hpp"
#include "zoq/storage/project_queries.hpp"
#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/log_capture.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

using namespace zoq;
using namespace zoq::storage;

// Runs setup SQL and throws on failure, so no benchmark goes on to measure a half-filled database.
void fill(const Pool& pool, const char* sql) {
  auto done = pool.call([sql](Connection& c) { return c.execute_batch(sql); });
  if (!done) throw std::runtime_error(done.error().display());
}

// Averages the three durations of the "storage initialization completed" events.
void report_open_fields(benchmark::State& state, const testing::LogCapture& log) {
  double sums[3] = {0, 0, 0};
  // The leading space makes a name match only as a whole field, not as the tail of a longer one.
  // stod then reads from just after the equals sign and stops at the first character that is not
  // part of a number.
  const char* names[3] = {" connection_us=", " migration_us=", " elapsed_us="};
  const auto events = log.with_message("storage initialization completed");
  for (const auto& e : events) {
    for (int i = 0; i < 3; ++i) {
      const auto at = e.fields.find(names[i]);
      if (at != std::string::npos) sums[i] += std::stod(e.fields.substr(at + std::string(names[i]).size()));
    }
  }
  // With no events the divisor becomes 1, so the counters show 0 instead of the result of dividing
  // by zero. An event that lacks a field still counts here and pulls that average down.
  const double n = events.empty() ? 1.0 : static_cast<double>(events.size());
  state.counters["connection_us"] = sums[0] / n;
  state.counters["migration_us"] = sums[1] / n;
  state.counters["elapsed_us"] = sums[2] / n;
}

void BM_OpenFreshDatabase(benchmark::State& state) {
  testing::TempDir dir;
  testing::LogCapture log;
  int n = 0;
  for (auto _ : state) {
    // A new file name each time (db-0, db-1, ...) means every open starts without a database. The
    // pool is destroyed at the end of the iteration, so closing it is timed too.
    auto pool = open_storage(dir / ("db-" + std::to_string(n++)));
    if (!pool) state.SkipWithError(pool.error().display().c_str());
  }
  report_open_fields(state, log);
}
BENCHMARK(BM_OpenFreshDatabase)->Unit(benchmark::kMillisecond);

void BM_OpenMigratedDatabase(benchmark::State& state) {
  testing::TempDir dir;
  { (void)open_storage(dir / "db"); }
  // Created only after the first open above, which keeps the event of that initial migration out
  // of the averages.
  testing::LogCapture log;
  for (auto _ : state) {
    auto pool = open_storage(dir / "db");
    if (!pool) state.SkipWithError(pool.error().display().c_str());
  }
  report_open_fields(state, log);
}
BENCHMARK(BM_OpenMigratedDatabase)->Unit(benchmark::kMillisecond);

void BM_ListProjects10k(benchmark::State& state) {
  testing::TempDir dir;
  Pool pool = open_storage(dir / "db").value();
  // The recursive query counts from 1 to 10,000, one row each. Names repeat after 977 projects,
  // every seventh is a favorite, and every third has NULL as its last launch, so row 21 is a
  // favorite that was never launched.
  fill(pool,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
       "INSERT INTO projects (id, manifest_path, name, engine_version, favorite, last_launched) "
       "SELECT printf('%08d-0000-4000-8000-000000000000', i), printf('/projects/p%d/project.json', i), "
       "printf('Project %d', i % 977), '1.2.3', i % 7 = 0, CASE WHEN i % 3 = 0 THEN NULL ELSE i END FROM n");
  for (auto _ : state) {
    auto rows = storage_list_projects(pool);
    if (!rows || rows->size() != 10000) state.SkipWithError("wrong project list");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ListProjects10k)->Unit(benchmark::kMillisecond);

void BM_ListDownloadJobs100k(benchmark::State& state) {
  testing::TempDir dir;
  Pool pool = open_storage(dir / "db").value();
  // Ten jobs share each timestamp because the division is between integers: rows 10 to 19 all get
  // 1700000001.
  fill(pool,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
       "INSERT INTO download_jobs (id, request_json, release_id, state, total_archives, total_bytes, diagnostic, "
       "created_at, updated_at) SELECT printf('%08d-0000-4000-8000-000000000000', i), "
       "'{\"release\":\"r\",\"archives\":[1,2,3]}', 'release-1', 'completed', 3, 123456789, NULL, "
       "1700000000 + i / 10, 1700000000 + i / 10 FROM n");
  for (auto _ : state) {
    auto rows = storage_list_download_jobs(pool);
    // The table holds 100,000 jobs but exactly 1,000 must come back, so the check also confirms
    // that the query's bound is in force.
    if (!rows || rows->size() != 1000) state.SkipWithError("wrong download list");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListDownloadJobs100k)->Unit(benchmark::kMillisecond);

// Round trips of a trivial job through the pool; saturates at four callers.
std::unique_ptr<testing::TempDir> g_pool_dir;
// Declared after g_pool_dir, so it is destroyed first if both are still set at exit, the same
// order as the resets below.
std::unique_ptr<Pool> g_pool;

void BM_PoolRoundTrip(benchmark::State& state) {
  // Only thread 0 builds the shared pool. The others may use it without a lock because the library
  // holds all threads at the start of the loop until each has arrived.
  if (state.thread_index() == 0) {
    g_pool_dir = std::make_unique<testing::TempDir>();
    g_pool = std::make_unique<Pool>(open_storage(*g_pool_dir / "db").value());
  }
  for (auto _ : state) {
    auto r = g_pool->call([](Connection& c) -> std::expected<std::int64_t, StorageError> {
      Statement s = ZOQ_TRY(c.prepare("SELECT theme FROM settings WHERE id = 1"));
      ZOQ_TRY(s.step());
      return 1;
    });
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  // The loop likewise ends for all threads together, so no caller still uses the pool here. It is
  // closed before the directory that holds its file is removed.
  if (state.thread_index() == 0) {
    g_pool.reset();
    g_pool_dir.reset();
  }
}
BENCHMARK(BM_PoolRoundTrip)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_LockAttempt(benchmark::State& state) {
  testing::TempDir dir;
  const auto path = dir / "x.lock";
  const bool held = state.range(0) != 0;
  // In the held case this object keeps the lock for the whole run; in the free case it wraps an
  // empty LockFile, so both cases share one type.
  std::expected<LockFile, IoError> holder = held ? lock_file_exclusive(path) : std::expected<LockFile, IoError>(LockFile());
  for (auto _ : state) {
    auto attempt = lock_file_exclusive(path);
    // Success must be the opposite of held, so equality is the wrong outcome. This also catches a
    // holder that failed to get the lock, since the attempt would then succeed. In the free case
    // the attempt goes out of scope each iteration, which has to release the lock for the next
    // one.
    if (attempt.has_value() == held) state.SkipWithError("unexpected lock outcome");
    benchmark::DoNotOptimize(attempt);
  }
  state.SetLabel(held ? "held" : "free");
}
BENCHMARK(BM_LockAttempt)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
