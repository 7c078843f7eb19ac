// Project registry reads: the project list with every manifest re-read (the
// Home view polls it), beside its floor in the same run (open, read and close
// of the same manifests, one after another), discovery over a tree at its limits, and the manifest
// parse and rewrite of a manifest at the size limit.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "floor_ratio.hpp"
#include "zoq/core/project/manifest_rewrite.hpp"
#include "zoq/core/project/project_discovery.hpp"
#include "zoq/core/project/project_listing.hpp"
#include "zoq/core/project/project_manifest.hpp"
#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

using namespace zoq::core::project;
using zoq::testing::TempDir;
using zoq::testing::write_file;

// Pads n with zeros to twelve digits, so 42 gives 00000000-0000-4000-8000-000000000042. Distinct
// values of n therefore give distinct ids of equal length, as long as n has at most twelve digits.
std::string id_of(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

// Doubled braces are fmt escapes for single ones. The text must end in a closing brace and a
// newline, because mebibyte_manifest cuts exactly those two characters off to append more fields.
// The engine version 1, 4, 0 matches the "1.4.0" that Registry stores in its rows.
std::string manifest_text(int n) {
  return fmt::format(
      "Project\n{{\n  unsigned_int32 %FormatVersion{{1}}\n  string %ID{{\"{}\"}}\n"
      "  unsigned_int32 %EngineVersion{{1, 4, 0}}\n  string %Name{{\"Project {}\"}}\n"
      "  string %Description{{\"A benchmark project\"}}\n  string %DefaultScene{{\"Scenes/Main.scene\"}}\n}}\n",
      id_of(n), n);
}

// Couples manifests on disk with the database rows that point at them. dir is declared before pool
// because the database file lies inside it: members are built in this order and destroyed in
// reverse, so the pool goes before its directory.
struct Registry {
  TempDir dir;
  zoq::storage::Pool pool;
  explicit Registry(int count) : pool(*zoq::storage::open_storage(dir / "launcher.sqlite3")) {
    for (int i = 0; i < count; ++i) write_file(dir / fmt::format("p{}/zoqProject", i), manifest_text(i));
    auto done = pool.call([&](zoq::storage::Connection& c) -> std::expected<void, zoq::storage::StorageError> {
      // A single transaction covers all the rows, so 10,000 inserts cost one commit instead of one
      // each. An insert that fails returns before the commit below.
      auto tx = c.begin_immediate();
      if (!tx) return std::unexpected(tx.error());
      for (int i = 0; i < count; ++i) {
        auto r = c.execute("INSERT INTO projects(id, manifest_path, name, engine_version) VALUES (?, ?, ?, ?)",
                           id_of(i), (dir / fmt::format("p{}/zoqProject", i)).string(), fmt::format("Project {}", i),
                           std::string("1.4.0"));
        if (!r) return std::unexpected(r.error());
      }
      return tx->commit();
    });
    // A constructor has no return value to carry the error, so a failed fill is thrown.
    if (!done) throw std::runtime_error(done.error().display());
  }
};

void BM_ListRegisteredProjects(benchmark::State& state) {
  // Kept across calls because the library may run this function several times while it settles on
  // an iteration count. The first call fixes the number of projects: a second Arg with another
  // count would still get this registry, and the size check below would reject it.
  static std::unique_ptr<Registry> registry;
  if (!registry) registry = std::make_unique<Registry>(static_cast<int>(state.range(0)));
  std::vector<std::string> paths;
  for (int i = 0; i < state.range(0); ++i) paths.push_back((registry->dir / fmt::format("p{}/zoqProject", i)).string());
  zoq::bench::FloorRatio ratio(state);
  for (auto _ : state) {
    ratio.work([&] {
      auto entries = list_registered_projects(registry->pool).get();
      if (!entries || entries->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("listing failed");
      benchmark::DoNotOptimize(entries);
    });
    // The same files are read with bare system calls. A manifest is far shorter than the buffer,
    // so one read returns the text and a second returns 0 and ends the loop. A failed open gives
    // -1, which skips both the read and the close.
    ratio.floor([&] {
      char buffer[4096];
      for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
        }
        if (fd >= 0) ::close(fd);
      }
    });
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Manual time means the library counts only durations reported to it, not the whole loop body,
// which here also contains the floor.
BENCHMARK(BM_ListRegisteredProjects)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseManualTime();

// 8 x 8 x 4 x 4 x 1 directories below the start (2,376 in all) with a project
// in every depth-5 leaf: the walk stops at the 2,048-directory limit.
struct DiscoveryTree {
  TempDir dir;
  DiscoveryTree() {
    int n = 0;
    for (int a = 0; a < 8; ++a)
      for (int b = 0; b < 8; ++b)
        for (int c = 0; c < 4; ++c)
          for (int d = 0; d < 4; ++d) {
            write_file(dir / fmt::format("a{}/b{}/c{}/d{}/leaf/zoqProject", a, b, c, d), manifest_text(n++));
          }
  }
};

void BM_DiscoverProjectsAtLimits(benchmark::State& state) {
  static DiscoveryTree tree;
  std::size_t found = 0;
  for (auto _ : state) {
    auto result = discover_projects(tree.dir.path());
    // An empty diagnostics list counts as failure too: the tree is larger than the limit, so a
    // walk that reports nothing did not run into it.
    if (!result || result->diagnostics.empty()) state.SkipWithError("discovery failed");
    found = result ? result->projects.size() : 0;
  }
  state.counters["projects"] = static_cast<double>(found);
}
BENCHMARK(BM_DiscoverProjectsAtLimits)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string mebibyte_manifest() {
  std::string text = manifest_text(1);
  text.pop_back();
  text.pop_back();  // "}\n"
  int i = 0;
  // The margin of 64 leaves room for the last line and the closing brace. A line takes 34 bytes
  // plus twice the digits of i, so 44 at five digits; added to a text of at most limit - 65 bytes,
  // with 2 more for the ending, it stays under the limit.
  while (text.size() < kProjectManifestLimit - 64) {
    text += fmt::format("  string %Extra{}{{\"value {}\"}} // note\n", i, i);
    ++i;
  }
  text += "}\n";
  return text;
}

void BM_ParseMebibyteManifest(benchmark::State& state) {
  static const std::string text = mebibyte_manifest();
  for (auto _ : state) {
    auto manifest = parse_project_manifest_text(text, "/p/zoqProject");
    if (!manifest) state.SkipWithError(manifest.error().display().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseMebibyteManifest)->Unit(benchmark::kMillisecond);

// The input is const and holds no requirements reference, so each iteration does the same rewrite
// from the same start. Throughput counts the input bytes, not the rewritten ones.
void BM_SetRequirementsReferenceMebibyte(benchmark::State& state) {
  static const std::string text = mebibyte_manifest();
  for (auto _ : state) {
    auto rewritten = set_plugin_requirements_reference(text, "/p/zoqProject", "RuntimeConfigs/PluginRequirements-1.json");
    if (!rewritten) state.SkipWithError(rewritten.error().display().c_str());
    benchmark::DoNotOptimize(rewritten);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SetRequirementsReferenceMebibyte)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
