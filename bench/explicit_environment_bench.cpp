// Explicit local plugin environments: discovery of an index of many roots,
// and the environment build that every launch of such a project repeats,
// which hashes every module file of every selected artifact (reported as
// bytes per second), beside sha256sum over the same module files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zoq/core/project/explicit_environment.hpp"
#include "zoq/distribution/plugin_environment/explicit_plugin_artifacts.hpp"
#include "zoq/testing/local_plugin_root.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace zoq;

namespace {

// Fixed rather than generated, so each run writes the same project id into the project it builds.
constexpr const char* kProjectId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Writes count plugin roots as p0, p1 and so on under base and returns them in that order. Both
// benchmarks rebuild the same "p{}" names for their index, so a change to the naming here must be
// made there too.
std::vector<testing::LocalPluginRoot> write_roots(const fs::path& base, int count, std::size_t module_bytes) {
  std::vector<testing::LocalPluginRoot> roots;
  for (int i = 0; i < count; ++i) {
    const std::string id = "org.zoq.p" + std::to_string(i);
    auto manifest = testing::valid_plugin_manifest(id);
    auto artifact = testing::valid_plugin_artifact(manifest);
    auto payload = testing::default_plugin_payload();
    // Only bin/libcore.so is resized; the other payload files keep their default contents. The
    // fill letter follows the index, 'a' for root 0 and 'b' for root 1, and repeats after 26
    // roots, so root 26 is filled with 'a' again.
    for (auto& file : payload)
      if (file.path == "bin/libcore.so") file.bytes.assign(module_bytes, static_cast<char>('a' + i % 26));
    roots.push_back(testing::write_local_plugin_root(base / fmt::format("p{}", i), manifest, artifact, payload));
  }
  return roots;
}

}  // namespace

static void BM_DiscoverExplicitArtifacts(benchmark::State& state) {
  testing::TempDir tmp;
  // Symbolic links in the temporary path are resolved once here, so the roots and the index are
  // all written under one resolved path.
  const fs::path base = fs::canonical(tmp.path());
  const int count = static_cast<int>(state.range(0));
  // Modules of 16 bytes keep the file contents negligible, leaving the number of roots as the cost
  // that is measured.
  write_roots(base, count, 16);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(fmt::format("p{}", i));
  testing::write_environment_index(base / "index.json", names);
  for (auto _ : state) {
    auto found = distribution::discover_explicit_plugin_artifacts(base / "index.json");
    // The count is checked as well as the result, because a discovery that dropped roots would
    // otherwise show up as a faster one.
    if (!found || found->size() != static_cast<std::size_t>(count)) {
      state.SkipWithError(found ? "short discovery" : found.error().display().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DiscoverExplicitArtifacts)->Arg(1024)->Unit(benchmark::kMillisecond);

static void BM_BuildExplicitEnvironment(benchmark::State& state) {
  testing::TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  const int count = 4;
  // The argument is in MiB: 64 << 20 is 67,108,864 bytes per module.
  const std::size_t module_bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const auto roots = write_roots(base / "plugins", count, module_bytes);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(fmt::format("p{}", i));
  testing::write_environment_index(base / "plugins" / "index.json", names);
  const auto project = testing::write_plugin_project(base / "Game", kProjectId, "Req.json", roots);
  testing::write_build_directory(base / "bin", testing::valid_build_manifest());
  // Read once before the loop, so parsing the project manifest is not part of the measured build.
  auto manifest = core::project::read_project_manifest(project.manifest);
  if (!manifest) {
    state.SkipWithError(manifest.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    auto built = core::project::build_explicit_plugin_environment(*manifest, base / "bin", base / "plugins" / "index.json");
    if (!built) {
      state.SkipWithError(built.error().display().c_str());
      return;
    }
  }
  // Counts only the resized modules: with 64 MiB each, four of them make 268,435,456 bytes per
  // iteration.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(module_bytes) * count);
  // Runs once after the loop, over the files the loop has just built from. The figure is
  // wall-clock seconds for one pass over all four modules, shell and process start included, so it
  // compares with one iteration, which is reported in milliseconds. A failed command gives -1,
  // which cannot be mistaken for a time.
  state.counters["sha256sum_s"] = [&] {
    std::string command = "sha256sum";
    for (const auto& root : roots) command += " '" + (root.directory / "bin" / "libcore.so").native() + "'";
    command += " > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return rc == 0 ? spent.count() : -1.0;
  }();
}
// MiB per module file; four artifacts.
BENCHMARK(BM_BuildExplicitEnvironment)->Arg(64)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
