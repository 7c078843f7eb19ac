// Loading the signed plugin index of a build with 4,096 artifacts from a
// local mirror: every artifact.json and plugin.json read, checked against its
// signed entry and its rules, one document at a time. Beside it, its floor:
// reading, hashing and parsing the same documents from the mirror's targets.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "floor_ratio.hpp"

#include "peak_rss.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/plugin/signed_plugin_index.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/temp_dir.hpp"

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

// Every artifact.json and plugin.json below the mirror's targets: read,
// hashed and parsed, the bare work of the load.
void floor_once(const std::filesystem::path& targets) {
  std::size_t documents = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(targets)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !(name.ends_with("artifact.json") || name.ends_with("plugin.json"))) continue;
    const std::string bytes = testing::read_file(entry.path());
    benchmark::DoNotOptimize(distribution::sha256_hex(bytes));
    auto document = distribution::parse_strict_json_document(bytes, bytes.size());
    if (!document) throw std::runtime_error(document.error().display());
    benchmark::DoNotOptimize(document);
    ++documents;
  }
  if (documents < 2 * 4096) throw std::runtime_error("floor found too few documents");
}

void BM_LoadSignedPluginIndex4096(benchmark::State& state) {
  auto repo = repository().mirror();
  const std::filesystem::path targets = repository().directory() / "good" / "targets";
  const double start = zoq::bench::reset_peak_rss();
  const auto build = testing::valid_build_manifest();
  zoq::bench::FloorRatio ratio(state);
  for (auto _ : state) {
    ratio.work([&] {
      auto index = distribution::load_signed_plugin_index(repo, build, false);
      if (!index || index->size() != 4096) state.SkipWithError("index did not load");
      benchmark::DoNotOptimize(index);
    });
    ratio.floor([&] { floor_once(targets); });
  }
  state.counters["peak_rise_kib"] = zoq::bench::status_kib("VmHWM:") - start;
}
BENCHMARK(BM_LoadSignedPluginIndex4096)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
