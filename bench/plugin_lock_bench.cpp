// Reading and writing a large plugin lock (the lock file is read before every
// project launch and rewritten after every dependency change): 4 resolutions
// of 500 plugins each, about 1 MiB of pretty text.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "zoq/distribution/plugin/plugin_lock.hpp"

namespace {

using namespace zoq::distribution;

// Builds the lock once, on the first call, and hands every later call the same const object, so
// both benchmarks work on identical content and must not change it. The id is copied into the
// plugin and again into its artifact, which keeps the two lists matching entry by entry.
const PluginLock& big_lock() {
  static const PluginLock lock = [] {
    PluginLock out{.schema_version = 1, .requirements_sha256 = std::string(64, 'a'), .resolutions = {}};
    for (int r = 0; r < 4; ++r) {
      PluginResolution resolution{
          .native = {.engine_build = fmt::format("build-{}", r), .abi = "gcc-13"}, .plugins = {}, .artifacts = {}};
      for (int p = 0; p < 500; ++p) {
        std::string id = fmt::format("org.zoq.plugin-{}", p);
        // The requirements form a ring inside each resolution: plugin 0 needs 1, and plugin 499
        // needs (499 + 1) % 500 = 0. So every required id names a plugin that the same resolution
        // holds.
        std::vector<std::string> required = {fmt::format("org.zoq.plugin-{}", (p + 1) % 500)};
        resolution.plugins.push_back({.id = id,
                                      .version = {.major = 1, .minor = 2, .patch = std::uint32_t(p), .pre = {}, .build = {}},
                                      .requires_ = std::move(required)});
        resolution.artifacts.push_back({.plugin = id, .package = fmt::format("package-{}", p),
                                        .artifact = "linux-x86-64",
                                        .manifest = {.path = fmt::format("plugins/artifacts/{}/artifact.json", p),
                                                     .size = 4096, .sha256 = std::string(64, 'b')},
                                        .provenance = {.repository = std::string(64, 'c')}});
      }
      out.resolutions.push_back(std::move(resolution));
    }
    return out;
  }();
  return lock;
}

void BM_PluginLockWrite(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(serialize_plugin_lock_pretty(big_lock()));
  // Serializes once more after the timed loop just to learn the text size, which is then
  // multiplied by the iteration count for the throughput figure.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(serialize_plugin_lock_pretty(big_lock()).size()));
}
BENCHMARK(BM_PluginLockWrite);

void BM_PluginLockRead(benchmark::State& state) {
  // Serialized before the loop, so the timed part is the parse alone. The bound passed to it is
  // four times plugin_lock_size_limit.
  const std::string text = serialize_plugin_lock_pretty(big_lock());
  for (auto _ : state) benchmark::DoNotOptimize(parse_bounded_plugin_lock(text, 4 * plugin_lock_size_limit));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_PluginLockRead);

}  // namespace
BENCHMARK_MAIN();
