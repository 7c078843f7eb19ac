// Acquiring the 50 packages of a plugin lock from a local mirror into an
// empty package store and archive cache: each package's signed documents read
// again, its archive copied into the cache and verified, then extracted,
// checked and committed as a store object, one after the other.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "peak_rss.hpp"
#include "zoq/distribution/plugin/plugin_resolution.hpp"
#include "zoq/distribution/plugin/signed_plugin_index.hpp"
#include "zoq/distribution/store/locked_plugin_acquisition.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

using namespace zoq;
namespace dist = distribution;

// Used both to publish the packages and to check the result, so the lock and the expected object
// count cannot drift apart.
constexpr int kPackages = 50;

// The signed repository and the lock resolved from it, kept together because the lock names
// packages that this repository holds.
struct Published {
  std::unique_ptr<testing::PublishedRepository> repository;
  dist::PluginLock lock;
};

// Builds the source once, on first use. All packages are collected in one file set before the
// repository is created from it; its catalog is then loaded and a requirement for each id is
// resolved into the lock. A failure in loading or resolving throws from value().
const Published& published() {
  static const Published once = [] {
    testing::TargetFiles files;
    std::vector<std::string> ids;
    for (int i = 0; i < kPackages; ++i) {
      ids.push_back("org.zoq.p" + std::to_string(i));
      auto manifest = testing::valid_plugin_manifest(ids.back());
      testing::publish_plugin_package(files, manifest, testing::valid_plugin_artifact(manifest));
    }
    Published out{std::make_unique<testing::PublishedRepository>(files), {}};
    auto repo = out.repository->mirror();
    const auto build = testing::valid_build_manifest();
    auto candidates = dist::load_signed_plugin_catalog(repo, build).value();
    dist::ProjectPluginRequirements requirements = testing::requirements_of({});
    // One requirement is taken for each published id, so the lock should cover all 50 packages and
    // not a subset.
    for (const auto& id : ids) requirements.plugins.push_back(testing::requirements_of({id}).plugins.front());
    out.lock = dist::resolve_project_plugins(dist::serialize_project_plugin_requirements(requirements), build,
                                             candidates, nullptr, false)
                   .value();
    return out;
  }();
  return once;
}

// Each iteration acquires the whole lock into a new directory. The source and the opened mirror
// are shared by all iterations and prepared outside the loop.
void BM_AcquireFiftyLockedPackagesFromMirror(benchmark::State& state) {
  const Published& source = published();
  auto repo = source.repository->mirror();
  const auto build = testing::valid_build_manifest();
  // Taken after the source is built, so the memory used for publishing and resolving does not
  // count towards the reported rise.
  const double start = zoq::bench::reset_peak_rss();
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that it can be deleted while timing is paused. A plain local would be
    // removed at the end of the loop body, after timing has resumed, and its cleanup would be
    // measured.
    auto dir = std::make_unique<testing::TempDir>();
    auto store = dist::ensure_package_store(dir->path() / "package-store").value();
    auto cache = dist::open_archive_cache(dir->path() / "distribution-archives").value();
    state.ResumeTiming();
    auto objects = dist::acquire_locked_plugin_packages(store, source.lock, build, &repo, cache, false);
    if (!objects || objects->size() != kPackages) state.SkipWithError("acquisition failed");
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
  // VmHWM is the process's peak resident size, so this is the highest point over all iterations,
  // not an average for each.
  state.counters["peak_rise_kib"] = zoq::bench::status_kib("VmHWM:") - start;
  // With three iterations this is 150 packages divided by the measured time.
  state.counters["packages_per_s"] =
      benchmark::Counter(static_cast<double>(kPackages) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AcquireFiftyLockedPackagesFromMirror)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
