// Moving the associations of 1,024 projects between two managed
// installations of one release: the destination's audit, the re-read of
// every project manifest and the one transaction of guarded updates.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zoq/core/application_state.hpp"
#include "zoq/core/install/installation_journal.hpp"
#include "zoq/core/maintenance/project_migration.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zoq;

// Paths is built from dir, so dir has to stay declared first. Being declared later, state is also
// destroyed before dir.
struct TwoEngines {
  testing::TempDir dir;
  core::ApplicationPaths paths = core::ApplicationPaths::under(dir.path() / "data", dir.path() / "config",
                                                               dir.path() / "cache");
  // Empty until the constructor has created the directories and opened the storage that it wraps.
  std::optional<core::ApplicationState> state;
  std::int64_t ids[2] = {0, 0};
  std::vector<std::string> projects;

  // A step that reports failure aborts the process, since timings over a half-built fixture would
  // mean nothing. The umask comes first because it affects only files created after it, and it
  // holds for the whole process.
  TwoEngines() {
    ::umask(022);
    if (!core::create_application_directories(paths)) std::abort();
    auto opened = core::open_application_storage(paths);
    if (!opened) std::abort();
    state.emplace(std::move(*opened));
    const auto engine = testing::write_engine_release(dir.path() / "source");
    const auto release = zoq::testing::verified_engine_release(engine, dir.path() / "source");
    const std::vector<std::string> runtime{"runtime"};
    // Both passes use the same verified release, so the two installations differ in their id and
    // not in their release. The archive list is rebuilt in each pass because the call takes it by
    // move.
    for (std::int64_t& id : ids) {
      std::vector<distribution::VerifiedArchive> archives;
      archives.push_back({engine.archives[0], dir.path() / "source" / engine.archives[0].path, {}});
      auto created = core::install::create_installation_job(*state, release, runtime, std::move(archives), ~0ull);
      if (!created) std::abort();
      id = created->record.id;
    }
    for (std::size_t n = 0; n < core::maintenance::kMaximumMigratedProjects; ++n) {
      // The counter is padded with zeros to twelve digits to fill the last UUID group: n = 5 gives
      // 9b2c4d6e-1f3a-4b5c-8d7e-000000000005. Each project thus has its own id and its own
      // directory.
      const std::string id = fmt::format("9b2c4d6e-1f3a-4b5c-8d7e-{:012}", n);
      const fs::path manifest =
          fs::canonical(testing::write_project_manifest(dir.path() / "projects" / id, id, "P", "1,2,0"));
      // Every project starts on ids[0], which is why the benchmark's first move has to go from
      // index 0.
      auto inserted = state->pool.call([&](storage::Connection& c) {
        return c.execute("INSERT INTO projects(id, manifest_path, name, engine_version, installation_id) "
                         "VALUES (?, ?, 'P', '1.2.0', ?)", id, manifest.native(), ids[0]);
      });
      if (!inserted) std::abort();
      projects.push_back(id);
    }
  }
};

// The fixture is local, so each time the library calls this function it starts from fresh
// associations that match from = 0. Building it happens before the loop and is not timed.
void BM_MigrateProjectAssociations(benchmark::State& state) {
  TwoEngines engines;
  std::size_t from = 0;
  for (auto _ : state) {
    auto moved = core::maintenance::migrate_project_associations(engines.paths, engines.state->pool,
                                                                 engines.ids[from], engines.ids[1 - from],
                                                                 engines.projects);
    if (!moved) {
      state.SkipWithError(moved.error().display().c_str());
      break;
    }
    // Swaps direction so that the next iteration again has every project to move: 0 to 1, then 1
    // to 0. Without the swap, the second iteration would name a source that no longer holds the
    // projects.
    from = 1 - from;
  }
  // One item is one project, so the reported rate is projects moved per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(engines.projects.size()));
}
BENCHMARK(BM_MigrateProjectAssociations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
