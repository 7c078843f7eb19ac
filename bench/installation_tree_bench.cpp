// Extraction and audit of installation trees, each beside its floor, the
// standard tool doing the same file work in the same run: `unzip` of the same
// component archive (then `sync -f`, as extraction leaves its files on disk),
// and `sha256sum` over the same installed files. Extraction also hashes every
// byte and checks it against the inventory, which `unzip` does not; the
// large file's row therefore also prints a fair floor, `unzip` then
// `sha256sum` of what it wrote then `sync -f`.
//
// The large-file case is ZOQ_BENCH_LARGE_MIB MiB (default 256; give 1024 by
// hand for the 1 GiB case). The small-file cases are ZOQ_BENCH_SMALL_FILES
// files (default 5,000; give 20,000 by hand) and an installation of
// ZOQ_BENCH_TREE_FILES files (default 20,000; give 100,000 by hand), sizes a
// 2-core machine affords.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zoq/distribution/archive/archive_extraction.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/install/installation_audit.hpp"
#include "zoq/distribution/install/installed_release.hpp"
#include "zoq/distribution/release/release_manifest.hpp"
#include "zoq/distribution/repository/verified_release.hpp"
#include "floor_ratio.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zoq::distribution;

const std::vector<std::string> kAll{"docs", "runtime", "samples"};

std::uint64_t large_bytes() {
  const char* mib = std::getenv("ZOQ_BENCH_LARGE_MIB");
  return (mib != nullptr ? std::strtoull(mib, nullptr, 10) : 256) * 1024 * 1024;
}

std::size_t file_count(const char* name, std::size_t fallback) {
  const char* given = std::getenv(name);
  return given != nullptr ? std::strtoull(given, nullptr, 10) : fallback;
}

Uuid bench_uuid() {
  Uuid id{};
  id.bytes[0] = 0x5a;
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  id.bytes[15] = 1;
  return id;
}

struct Release {
  zoq::testing::TempDir dir;
  zoq::testing::EngineRelease engine;
  explicit Release(const zoq::testing::EngineReleaseOptions& options) {
    engine = zoq::testing::write_engine_release(dir.path() / "source", options);
  }
  const Component& docs() const { return engine.manifest.components[1]; }
  fs::path archive_path(const Target& target) const { return dir.path() / "source" / target.path; }
};

Release& small_files_release() {
  static auto* release = new Release({.docs_small_files = file_count("ZOQ_BENCH_SMALL_FILES", 5'000)});
  return *release;
}

Release& large_file_release() {
  static auto* release = new Release({.docs_padding_bytes = large_bytes()});
  return *release;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

void extract_docs(benchmark::State& state, Release& release, bool floor_syncs, bool fair_floor = false) {
  const auto& docs = release.docs();
  const fs::path archive = release.archive_path(docs.archive.target);
  const std::string unzip = fmt::format("unzip -qq '{}' -d", archive.string());
  std::uint64_t bytes = 0;
  for (const auto& file : docs.files) bytes += file.size;
  zoq::bench::FloorRatio ratio(state);
  for (auto _ : state) {
    zoq::testing::TempDir stage;
    ratio.work([&] {
      auto extracted = extract_archive_into_stage(docs.archive.target, docs.files, archive, stage.path() / "s");
      if (!extracted) state.SkipWithError(extracted.error().display().c_str());
    });
    fs::remove_all(stage.path() / "s");
    const std::string out = (stage.path() / "u").string();
    ratio.floor([&] {
      run(fmt::format("{} '{}'", unzip, out));
      if (floor_syncs) run(fmt::format("sync -f '{}'", out));
    });
    fs::remove_all(out);
    if (fair_floor) {
      ratio.fair_floor([&] {
        run(fmt::format("{} '{}'", unzip, out));
        run(fmt::format("find '{}' -type f -print0 | xargs -0 sha256sum > /dev/null", out));
        run(fmt::format("sync -f '{}'", out));
      });
      fs::remove_all(out);
    }
  }
  state.counters["files"] = static_cast<double>(docs.files.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

// Floors: `unzip` then `sync -f` for many small files, `unzip` alone for the
// one large file, beside its fair floor.
void BM_ExtractSmallFiles(benchmark::State& state) { extract_docs(state, small_files_release(), true); }
void BM_ExtractLargeFile(benchmark::State& state) { extract_docs(state, large_file_release(), false, true); }

// One installation of about 100,000 files, published the way an install does.
struct InstalledTree {
  zoq::testing::TempDir dir;
  zoq::testing::EngineRelease engine;
  fs::path engines = dir.path() / "engines";
  fs::path root;
  InstalledTree() {
    ::umask(022);
    engine = zoq::testing::write_engine_release(dir.path() / "source", {.docs_small_files = file_count("ZOQ_BENCH_TREE_FILES", 20'000) - 10});
    std::vector<VerifiedArchive> archives;
    for (const auto& target : engine.archives) archives.push_back({target, dir.path() / "source" / target.path, {}});
    const auto release = zoq::testing::verified_engine_release(engine, dir.path() / "source");
    auto installed = install_staged_release(release, kAll, archives, engines, ~0ull, bench_uuid());
    if (!installed) std::abort();
    root = installed->root;
  }
};

InstalledTree& installed_tree() {
  static auto* tree = new InstalledTree;
  return *tree;
}

// Floor: `sha256sum` over the same installed files.
void BM_AuditTree(benchmark::State& state) {
  auto& tree = installed_tree();
  const std::string command =
      fmt::format("find '{}' -type f -print0 | xargs -0 sha256sum > /dev/null", tree.root.string());
  zoq::bench::FloorRatio ratio(state);
  for (auto _ : state) {
    ratio.work([&] {
      auto audited = audit_managed_installation(tree.engines, bench_uuid(), tree.engine.release_target, kAll);
      if (!audited || audited->report.issue_count != 0) state.SkipWithError("audit failed");
      else state.counters["files"] = static_cast<double>(audited->report.checked_files);
    });
    ratio.floor([&] { run(command); });
  }
}

BENCHMARK(BM_ExtractSmallFiles)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ExtractLargeFile)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_AuditTree)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
