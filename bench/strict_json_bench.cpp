// The strict metadata reader against nlohmann::json::parse on the same large
// document: a release-manifest-like inventory of file entries (about 8 MiB),
// as a single benchmark reporting both times and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/metadata/target.hpp"

namespace {

using namespace zoq::distribution;

// The text is built by the lambda on the first call only and then shared by the benchmarks that
// ask for it. They fetch it before their timed loop, so generation is never measured. Eight
// components with 8000 files each give 64,000 entries.
const std::string& manifest_text() {
  static const std::string text = [] {
    std::string out = R"({"schema_version":1,"kind":"release","components":[)";
    for (int component = 0; component < 8; ++component) {
      if (component) out += ',';
      // In these fmt strings a doubled brace yields one literal brace, and {:064x} pads the number
      // with zeros to the 64 hex digits of a SHA-256 digest.
      out += fmt::format(R"({{"id":"component-{}","dependencies":["runtime"],"archive":{{"format":"zip","target":)"
                         R"({{"path":"archives/c{}.zip","size":123456789,"sha256":"{:064x}"}}}},"files":[)",
                         component, component, component);
      for (int file = 0; file < 8000; ++file) {
        if (file) out += ',';
        out += fmt::format(R"({{"path":"content/dir{}/sub \u00e9/file-{}.bin","size":{},"sha256":"{:064x}","mode":{}}})",
                           file % 97, file, file * 7919 + 1, file * 2654435761u, file % 3 ? 420 : 493);
      }
      out += "]}";
    }
    out += "]}";
    return out;
  }();
  return text;
}

void BM_StrictReader(benchmark::State& state) {
  const auto& text = manifest_text();
  for (auto _ : state) {
    auto value = parse_strict_json_document(text, release_manifest_size_limit);
    // Keeps the otherwise unused result from being optimized away. The value dies at the end of
    // each iteration, so freeing the tree counts in this time.
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictReader)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);

void BM_NlohmannParse(benchmark::State& state) {
  const auto& text = manifest_text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);

// Both readers in one run; `ratio` is strict time / nlohmann time (below 1 is faster).
void BM_StrictVersusNlohmann(benchmark::State& state) {
  const auto& text = manifest_text();
  double strict_seconds = 0;
  double nlohmann_seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto strict = parse_strict_json_document(text, release_manifest_size_limit);
    benchmark::DoNotOptimize(strict);
    auto t1 = std::chrono::steady_clock::now();
    auto loose = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(loose);
    // Both trees are still alive here and are destroyed after the last clock reading, so these two
    // times exclude the freeing that the single-reader rows include.
    auto t2 = std::chrono::steady_clock::now();
    strict_seconds += std::chrono::duration<double>(t1 - t0).count();
    nlohmann_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["document_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["strict_ms"] = strict_seconds * 1000 / static_cast<double>(state.iterations());
  state.counters["nlohmann_ms"] = nlohmann_seconds * 1000 / static_cast<double>(state.iterations());
  // A ratio of summed times, so the iteration count cancels out: 300 ms against 600 ms gives 0.5.
  state.counters["ratio"] = strict_seconds / nlohmann_seconds;
}
BENCHMARK(BM_StrictVersusNlohmann)->Unit(benchmark::kMillisecond)->Iterations(10);

// Parse plus typed decoding of every file entry.
void BM_StrictReadAndDecode(benchmark::State& state) {
  const auto& text = manifest_text();
  for (auto _ : state) {
    auto value = parse_strict_json_document(text, release_manifest_size_limit);
    std::size_t entries = 0;
    // Takes the components array by position, so it depends on the order in which the reader holds
    // members: "components" is first by key, though written last in the text.
    for (auto& component : value->as_object().front().second.as_array()) {
      for (auto& [key, member] : component.as_object()) {
        if (key != "files") continue;
        auto files = decode_json<std::vector<FileEntry>>(member);
        entries += files->size();
      }
    }
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictReadAndDecode)->Unit(benchmark::kMillisecond);

void BM_OversizedRefusal(benchmark::State& state) {
  // One byte over the limit passed below.
  const std::string text(build_manifest_size_limit + 1, '[');
  for (auto _ : state) {
    auto value = parse_strict_json_document(text, build_manifest_size_limit);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_OversizedRefusal);

}  // namespace

BENCHMARK_MAIN();
