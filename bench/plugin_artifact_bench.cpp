// Validating plugin artifacts: inventories of 16,384 and 65,536 records side
// by side (time per record must stay flat), and the deep-path case near the
// 16 MiB limit (1,024-byte paths of 512 segments, every directory prefix
// distinct) that punishes per-prefix hashing. Each case reports its peak RSS
// rise (VmHWM, KiB) above the resident set at its start.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include <fmt/format.h>

#include "peak_rss.hpp"
#include "zoq/distribution/plugin/plugin_artifact_rules.hpp"
#include "zoq/testing/plugin_fixtures.hpp"

namespace {

using namespace zoq::distribution;

using zoq::bench::reset_peak_rss;
using zoq::bench::status_kib;

PluginArtifact bare_artifact() {
  PluginArtifact artifact = zoq::testing::valid_plugin_artifact(zoq::testing::valid_plugin_manifest());
  artifact.inventory.clear();
  artifact.modules.clear();
  artifact.resources.clear();
  return artifact;
}

std::string wide_text(std::size_t records) {
  PluginArtifact artifact = bare_artifact();
  const std::string digest(64, 'a');
  for (std::size_t i = 0; i < records; ++i) {
    artifact.inventory.push_back({fmt::format("Content/d{}/e{}/file-{:06}.bin", i % 61, i % 7, i), i, digest, 420});
  }
  return write_compact_json(artifact);
}

// 1,024-byte paths: a distinct 6-digit first segment, then 509 one-letter segments.
std::string deep_text() {
  PluginArtifact artifact = bare_artifact();
  const std::string digest(64, 'a');
  std::string tail;
  for (int i = 0; i < 508; ++i) tail += "/s";
  tail += "/f";
  std::size_t bytes = write_compact_json(artifact).size();
  for (std::size_t i = 0; bytes + 1200 < plugin_artifact_size_limit; ++i) {
    std::string path = fmt::format("{:06}", i) + tail;
    bytes += path.size() + 110;
    artifact.inventory.push_back({std::move(path), 1, digest, 420});
  }
  return write_compact_json(artifact);
}

void run(benchmark::State& state, const std::string& text, std::size_t records) {
  const double start = reset_peak_rss();
  for (auto _ : state) {
    auto artifact = parse_plugin_artifact(text);
    if (!artifact) state.SkipWithError(artifact.error().display().c_str());
    benchmark::DoNotOptimize(artifact);
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["document_bytes"] = static_cast<double>(text.size());
  state.counters["ns_per_record"] = benchmark::Counter(static_cast<double>(records),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
  state.counters["peak_rise_kib"] = status_kib("VmHWM:") - start;
}

void BM_ParsePluginArtifactWide(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  run(state, wide_text(records), records);
}
BENCHMARK(BM_ParsePluginArtifactWide)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);

// The bounded read alone, to tell the rules' share from the reader's.
void BM_ReadPluginArtifactWide(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const std::string text = wide_text(records);
  for (auto _ : state) {
    auto artifact = parse_bounded_plugin_artifact(text, plugin_artifact_size_limit);
    benchmark::DoNotOptimize(artifact);
  }
}
BENCHMARK(BM_ReadPluginArtifactWide)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_ParsePluginArtifactDeepPaths(benchmark::State& state) {
  const std::string text = deep_text();
  run(state, text, static_cast<std::size_t>(std::count(text.begin(), text.end(), '{')) - 6);
}
BENCHMARK(BM_ParsePluginArtifactDeepPaths)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
