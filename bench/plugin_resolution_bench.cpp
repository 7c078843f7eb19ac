// Plugin resolution: a 50-plugin closure that resolves (each plugin needs the
// next, every one offered in 4 versions), and the worst case that runs all
// 10,000 tentative choices before failing: a chain where every choice fails
// only after the whole chain below it was tried, with the nested failure
// texts cut at every level.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zoq/distribution/plugin/plugin_resolution.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace {

using namespace zoq::distribution;

PluginDependency dep(std::string id) { return {std::move(id), {}, DependencyMode::required, std::nullopt}; }

// p0 -> p1 -> ... -> p(depth-1) -> `last`, `width` versions of each.
std::vector<VerifiedPluginPackage> chain(int depth, int width, const std::string& last) {
  std::vector<VerifiedPluginPackage> candidates;
  for (int level = 0; level < depth; ++level) {
    const std::string id = "org.chain.p" + std::to_string(level);
    for (int v = 0; v < width; ++v) {
      PluginManifest manifest = zoq::testing::valid_plugin_manifest(id, "1.0." + std::to_string(v));
      if (level + 1 < depth) manifest.dependencies = {dep("org.chain.p" + std::to_string(level + 1))};
      else if (!last.empty()) manifest.dependencies = {dep(last)};
      candidates.push_back(zoq::testing::make_plugin_package(manifest, zoq::testing::fake_hex("root", 64)));
    }
  }
  return candidates;
}

std::string requirements() {
  return serialize_project_plugin_requirements(
      {1, RequirementsKind::plugin_requirements, {dep("org.chain.p0")}, {}, {}});
}

void BM_ResolveClosureOf50(benchmark::State& state) {
  const auto candidates = chain(50, 4, "");
  const auto build = zoq::testing::valid_build_manifest();
  const std::string text = requirements();
  for (auto _ : state) {
    auto lock = resolve_project_plugins(text, build, candidates, nullptr, false);
    if (!lock) state.SkipWithError(lock.error().display().c_str());
    benchmark::DoNotOptimize(lock);
  }
}
BENCHMARK(BM_ResolveClosureOf50)->Unit(benchmark::kMillisecond);

void BM_ResolveToTheStepLimit(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int depth = width == 2 ? 15 : 6;  // well past 10,000 leaves either way
  const auto candidates = chain(depth, width, "org.chain.missing");
  const auto build = zoq::testing::valid_build_manifest();
  const std::string text = requirements();
  for (auto _ : state) {
    auto lock = resolve_project_plugins(text, build, candidates, nullptr, false);
    if (lock || lock.error().message() != "plugin resolution exceeded the search limit") {
      state.SkipWithError("expected the step limit");
    }
    benchmark::DoNotOptimize(lock);
  }
  state.counters["candidates"] = static_cast<double>(candidates.size());
}
BENCHMARK(BM_ResolveToTheStepLimit)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
