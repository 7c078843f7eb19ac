// A plugin package of 5,000 files in the package store: installing it from
// its verified cached archive (extraction hashes every byte, then the staged
// object is checked again in full before its commit), reusing an installed
// copy (one full check and a record write), and verifying it offline, each
// beside its floor in the same run, the standard tool doing the same file
// work: `unzip` of the same payload then `sync -f` (an install leaves its
// files on disk), and `sha256sum` of the same installed files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "floor_ratio.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/package_verification.hpp"
#include "zoq/distribution/store/plugin_object_install.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"
#include "zoq/testing/cached_archive.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zoq::distribution;

constexpr int kFiles = 5'000;

// 5,000 files of 1 to 4 KiB of varied text in 50 directories, the module
// library among them.
std::vector<zoq::testing::PayloadFile> payload() {
  std::vector<zoq::testing::PayloadFile> files{{"bin/libcore.so", std::string(64 * 1024, 'c'), 493}};
  std::uint64_t seed = 1;
  for (int i = 1; i < kFiles; ++i) {
    std::string bytes;
    const std::size_t size = 1024 + (i * 37) % 3072;
    while (bytes.size() < size) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      bytes += fmt::format("{:x} ", seed >> 40);
    }
    bytes.resize(size);
    files.push_back({fmt::format("Content/d{:02}/f{:04}.txt", i % 50, i), std::move(bytes), 420});
  }
  return files;
}

struct Package {
  zoq::testing::TempDir dir;
  zoq::testing::TargetFiles files;
  VerifiedPluginPackage package;
  VerifiedArchive archive;
  BuildManifest build = zoq::testing::valid_build_manifest();
  std::uint64_t bytes = 0;
  Package() {
    const auto manifest = zoq::testing::valid_plugin_manifest();
    zoq::testing::PluginPublication publication;
    publication.payload = payload();
    package = zoq::testing::publish_plugin_package(files, manifest, zoq::testing::valid_plugin_artifact(manifest),
                                                   publication, std::string(64, 'a'));
    archive = zoq::testing::cached_archive(files, package.artifact.archive.target, dir.path() / "cache");
    for (const auto& entry : package.artifact.inventory) bytes += entry.size;
  }
};

Package& package() {
  static auto* p = new Package;
  return *p;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

void count(benchmark::State& state) {
  state.counters["files"] = static_cast<double>(package().package.artifact.inventory.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(package().bytes * state.iterations()));
}

void BM_InstallNewObject(benchmark::State& state) {
  auto& p = package();
  const std::string unzip = fmt::format("unzip -qq '{}' -d", p.archive.path.string());
  zoq::bench::FloorRatio ratio(state);
  for (auto _ : state) {
    zoq::testing::TempDir dir;
    const PackageStore store = *ensure_package_store(dir.path() / "package-store");
    ratio.work([&] {
      auto installed = store_install_plugin_package(store, p.package, p.archive, p.build, false);
      if (!installed) state.SkipWithError(installed.error().display().c_str());
    });
    fs::remove_all(dir.path() / "package-store");
    const std::string out = (dir.path() / "unzipped").string();
    ratio.floor([&] { run(fmt::format("{} '{}' && sync -f '{}'", unzip, out, out)); });
    fs::remove_all(out);
  }
  count(state);
}

struct Installed {
  zoq::testing::TempDir dir;
  PackageStore store;
  fs::path object;
  Installed() {
    store = *ensure_package_store(dir.path() / "package-store");
    auto& p = package();
    auto installed = store_install_plugin_package(store, p.package, p.archive, p.build, false);
    if (!installed) std::abort();
    object = *installed;
  }
};

Installed& installed() {
  static auto* i = new Installed;
  return *i;
}

std::string sha256sum_object() {
  return fmt::format("find '{}' -type f -print0 | xargs -0 sha256sum > /dev/null", installed().object.string());
}

// Floor of both: `sha256sum` of the installed files.
void BM_ReuseInstalledObject(benchmark::State& state) {
  auto& p = package();
  auto& i = installed();
  const std::string floor = sha256sum_object();
  zoq::bench::FloorRatio ratio(state);
  for (auto _ : state) {
    ratio.work([&] {
      auto reused = store_install_plugin_package(i.store, p.package, p.archive, p.build, false);
      if (!reused || *reused != i.object) state.SkipWithError("reuse failed");
    });
    ratio.floor([&] { run(floor); });
  }
  count(state);
}

void BM_VerifyPackage(benchmark::State& state) {
  auto& i = installed();
  const std::string floor = sha256sum_object();
  zoq::bench::FloorRatio ratio(state);
  for (auto _ : state) {
    ratio.work([&] {
      auto verified = store_verify_package(i.store, package().package.artifact_target.sha256);
      if (!verified) state.SkipWithError(verified.error().display().c_str());
    });
    ratio.floor([&] { run(floor); });
  }
  count(state);
}

BENCHMARK(BM_InstallNewObject)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ReuseInstalledObject)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_VerifyPackage)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
