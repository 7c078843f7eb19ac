// Reading, validating and planning release manifests near the 64 MiB limit:
// a wide inventory (about 550,000 file entries in 6 components) and the deep
// one that punishes per-prefix hashing (1,024-byte paths of 512 segments).
// Each case reports its peak RSS (VmHWM, KiB) and how far the peak rose above
// the resident set at its start (the texts of earlier cases stay resident).
// ZOQ_BENCH_WIDE_MIB shrinks the wide manifest for a profiler run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "floor_ratio.hpp"
#include "peak_rss.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace {

using namespace zoq::distribution;

using zoq::bench::reset_peak_rss;
using zoq::bench::status_kib;

void report_peak(benchmark::State& state, double start_kib) {
  const double peak = status_kib("VmHWM:");
  state.counters["peak_rss_kib"] = peak;
  state.counters["peak_rise_kib"] = peak - start_kib;
}

// Fills the fixture's components with generated files until the compact text
// is just under the limit.
std::string wide_manifest_text() {
  auto release = zoq::testing::valid_release_manifest();
  for (std::string id : {"tools", "headers", "symbols"}) {
    release.components.push_back(zoq::testing::make_component(id, {id + "/index"}));
  }
  const std::string digest(64, 'a');
  std::size_t bytes = serialize_release_manifest(release).size();
  const char* mib = std::getenv("ZOQ_BENCH_WIDE_MIB");
  const std::size_t budget =
      mib != nullptr ? std::strtoull(mib, nullptr, 10) << 20 : release_manifest_size_limit - 4096;
  for (std::size_t i = 0; bytes < budget; ++i) {
    auto& component = release.components[i % release.components.size()];
    FileEntry file{fmt::format("{}/d{}/file-{:06}.bin", component.id, i % 251, i), i, digest, 420};
    bytes += file.path.size() + 125;  // the entry's text besides its path, rounded up
    component.files.push_back(std::move(file));
  }
  auto text = serialize_release_manifest(release);
  while (text.size() > release_manifest_size_limit) {
    for (auto& c : release.components) c.files.resize(c.files.size() - std::min<std::size_t>(c.files.size() - 1, 500));
    text = serialize_release_manifest(release);
  }
  return text;
}

std::string deep_manifest_text() {
  auto release = zoq::testing::valid_release_manifest();
  std::string tail;
  while (tail.size() < 1024) tail += "/a";
  const std::string digest(64, 'b');
  std::size_t bytes = serialize_release_manifest(release).size();
  auto& docs = release.components[1];
  for (std::size_t i = 0; bytes + 1200 < release_manifest_size_limit; ++i) {
    auto path = fmt::format("p{:07}", i) + tail;
    path.resize(1024);
    if (path.back() == '/') path.back() = 'z';
    bytes += path.size() + 125;
    docs.files.push_back({std::move(path), 1, digest, 420});
  }
  return serialize_release_manifest(release);
}

// Floor: the strict parse alone of the same text, in the same run.
void run(benchmark::State& state, const std::string& text) {
  const double start = reset_peak_rss();
  std::size_t files = 0;
  {
    zoq::bench::FloorRatio ratio(state);
    for (auto _ : state) {
      ratio.work([&] {
        auto release = read_release_manifest(text);
        if (!release) {
          state.SkipWithError(release.error().display().c_str());
          return;
        }
        const std::vector<std::string> selection = {"samples", "docs"};
        auto plan = plan_release_installation(*release, selection);
        if (!plan) {
          state.SkipWithError(plan.error().display().c_str());
          return;
        }
        files = 0;
        for (const auto& c : (*release)->components) files += c.files.size();
        benchmark::DoNotOptimize(plan->installed_bytes);
      });
      ratio.floor([&] {
        benchmark::DoNotOptimize(parse_strict_json_document(text, release_manifest_size_limit).has_value());
      });
    }
  }
  state.counters["document_bytes"] = static_cast<double>(text.size());
  state.counters["file_entries"] = static_cast<double>(files);
  report_peak(state, start);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReadValidatePlanWide(benchmark::State& state) {
  static const std::string text = wide_manifest_text();
  run(state, text);
}
BENCHMARK(BM_ReadValidatePlanWide)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The parts of the read: the strict parse alone, then parse and decoding.
void BM_ParseWide(benchmark::State& state) {
  static const std::string text = wide_manifest_text();
  for (auto _ : state) benchmark::DoNotOptimize(parse_strict_json_document(text, release_manifest_size_limit).has_value());
}
BENCHMARK(BM_ParseWide)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DecodeWide(benchmark::State& state) {
  static const std::string text = wide_manifest_text();
  for (auto _ : state)
    benchmark::DoNotOptimize(read_bounded_record<ReleaseManifest>(text, release_manifest_size_limit).has_value());
}
BENCHMARK(BM_DecodeWide)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ValidateWide(benchmark::State& state) {
  static const std::string text = wide_manifest_text();
  auto release = read_bounded_record<ReleaseManifest>(text, release_manifest_size_limit);
  const double start = reset_peak_rss();
  for (auto _ : state) benchmark::DoNotOptimize(validate_release_manifest(*release).has_value());
  report_peak(state, start);
}
BENCHMARK(BM_ValidateWide)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadValidatePlanDeepPaths(benchmark::State& state) {
  static const std::string text = deep_manifest_text();
  run(state, text);
}
BENCHMARK(BM_ReadValidatePlanDeepPaths)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_ValidateDeepPaths(benchmark::State& state) {
  static const std::string text = deep_manifest_text();
  auto release = read_bounded_record<ReleaseManifest>(text, release_manifest_size_limit);
  const double start = reset_peak_rss();
  for (auto _ : state) benchmark::DoNotOptimize(validate_release_manifest(*release).has_value());
  report_peak(state, start);
}
BENCHMARK(BM_ValidateDeepPaths)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
