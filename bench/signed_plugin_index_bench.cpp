// Loading the signed plugin index of a build with 4,096 artifacts from a
// local mirror: every artifact.json and plugin.json read, checked against its
// signed entry and its rules, one document at a time.
#include <benchmark/benchmark.h>

#include <memory>

#include "peak_rss.hpp"
#include "zoq/distribution/plugin/signed_plugin_index.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"

namespace {

using namespace zoq;

const testing::PublishedRepository& repository() {
  static const auto published = [] {
    testing::TargetFiles files;
    for (int i = 0; i < 4096; ++i) {
      auto manifest = testing::valid_plugin_manifest("org.zoq.p" + std::to_string(i));
      testing::publish_plugin_package(files, manifest, testing::valid_plugin_artifact(manifest));
    }
    return std::make_unique<testing::PublishedRepository>(files);
  }();
  return *published;
}

void BM_LoadSignedPluginIndex4096(benchmark::State& state) {
  auto repo = repository().mirror();
  const double start = zoq::bench::reset_peak_rss();
  const auto build = testing::valid_build_manifest();
  for (auto _ : state) {
    auto index = distribution::load_signed_plugin_index(repo, build, false);
    if (!index || index->size() != 4096) state.SkipWithError("index did not load");
    benchmark::DoNotOptimize(index);
  }
  state.counters["peak_rise_kib"] = zoq::bench::status_kib("VmHWM:") - start;
}
BENCHMARK(BM_LoadSignedPluginIndex4096)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
