// Logger throughput: events per second from many threads into the real file,
// and the cost of an event the filter rejects (it must not be formatted).
#include <benchmark/benchmark.h>

#include "zoq/core/logging.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

using zoq::core::LineSink;
using zoq::core::LogFilter;
using zoq::core::LogWriter;
using zoq::core::RollingLogFile;

struct Fixture {
  zoq::testing::TempDir dir;
  LogWriter writer{*RollingLogFile::open(dir.path(), "2026-01-01")};
  LineSink sink{writer, LogFilter()};
  Fixture() { zoq::log::install_sink(&sink); }
  ~Fixture() {
    zoq::log::uninstall_sink(&sink);
    writer.shutdown();
  }
};

void BM_EventToFile(benchmark::State& state) {
  // One sink for all threads, installed before any of them starts.
  static Fixture* fixture = new Fixture();
  for (auto _ : state) {
    ZOQ_LOG(zoq::log::Level::Info, "zoq_launcher::performance", "engine registry listed",
            {"operation", "engine_list"}, {"installation_count", 12}, {"elapsed_us", std::uint64_t{1834}},
            {"outcome", "success"});
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) state.counters["dropped"] = static_cast<double>(fixture->writer.dropped());
}
BENCHMARK(BM_EventToFile)->Threads(8)->UseRealTime();

void BM_EventBelowFilter(benchmark::State& state) {
  std::string expensive(256, 'x');
  for (auto _ : state) {
    ZOQ_LOG(zoq::log::Level::Debug, "zoq_core", "statement", {"sql", expensive + "suffix"});
  }
}
BENCHMARK(BM_EventBelowFilter);

}  // namespace

BENCHMARK_MAIN();
