// The installation journal's own cost beside the install it wraps, for a
// release of 10 small archives: the install alone (install_staged_release),
// the same install journaled (create_installation_job: lock, plan, pending
// insert, install, publishing transaction), and the two journal statements
// alone (the insert and the publication of a pending row), on a real
// database file with its default durability. Wall-clock times: the install
// runs on the blocking pool and the statements on the database's threads.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zoq/core/application_state.hpp"
#include "zoq/core/engine/engine_launch.hpp"
#include "zoq/core/install/installation_journal.hpp"
#include "zoq/distribution/install/installed_release.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/storage/installation_job_queries.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zoq;

struct Fixture {
  testing::TempDir dir;
  testing::EngineRelease engine;
  std::optional<distribution::repository::VerifiedRelease> release;
  std::optional<core::ApplicationState> state;
  std::vector<std::string> selection;
  distribution::DistributionPlan plan;

  Fixture() {
    testing::EngineReleaseOptions options;
    options.extra_components = 7;  // with runtime, docs and samples: 10 archives
    engine = testing::write_engine_release(dir / "source", options);
    release.emplace(zoq::testing::verified_engine_release(engine, dir / "source"));
    for (const auto& c : engine.manifest.components) selection.push_back(c.id);
    plan = *distribution::plan_release_installation(engine.manifest, selection);
    if (plan.archives.size() != 10) throw std::runtime_error("expected 10 archives");
    auto paths = core::ApplicationPaths::under(dir / "data", dir / "config", dir / "cache");
    if (!core::create_application_directories(paths)) throw std::runtime_error("directories");
    auto opened = core::open_application_storage(paths);
    if (!opened) throw std::runtime_error(opened.error().display());
    state.emplace(std::move(*opened));
  }

  std::vector<distribution::VerifiedArchive> archives() const {
    std::vector<distribution::VerifiedArchive> out;
    for (const auto& target : plan.archives) out.push_back({target, dir / "source" / target.path, LockFile{}});
    return out;
  }
};

Fixture& fixture() {
  static auto* f = new Fixture;
  return *f;
}

distribution::Uuid new_uuid() {
  return *distribution::parse_uuid(core::engine::random_uuid_text().value());
}

void BM_InstallAlone(benchmark::State& s) {
  auto& f = fixture();
  const fs::path engines = f.dir / "alone";
  fs::create_directories(engines);
  const auto archives = f.archives();
  for (auto _ : s) {
    auto installed = distribution::install_staged_release(*f.release, f.selection, archives, engines, ~0ull, new_uuid());
    if (!installed) s.SkipWithError(installed.error().display().c_str());
  }
}
BENCHMARK(BM_InstallAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void BM_JournaledInstall(benchmark::State& s) {
  auto& f = fixture();
  for (auto _ : s) {
    auto created = core::install::create_installation_job(*f.state, *f.release, f.selection, f.archives(), ~0ull);
    if (!created) s.SkipWithError(created.error().display().c_str());
  }
}
BENCHMARK(BM_JournaledInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// The journal statements without the tree: a pending insert, then the
// publishing transaction (touch, registration, completion) of that row.
void BM_JournalStatementsAlone(benchmark::State& s) {
  auto& f = fixture();
  const std::string target_json = distribution::serialize_target(f.engine.release_target);
  const std::string components_json = distribution::write_compact_json(f.plan.components);
  for (auto _ : s) {
    const std::string id = core::engine::random_uuid_text().value();
    auto inserted = f.state->pool.call([&](storage::Connection& c) {
      return storage::storage_insert_installation_job(c, id, f.engine.manifest.release_id, target_json,
                                                      components_json);
    });
    distribution::InstallationManifest receipt;
    receipt.installation_id = id;
    receipt.release_id = f.engine.manifest.release_id;
    receipt.release_manifest = f.engine.release_target;
    const fs::path root = f.dir / "statements" / id;
    auto published = core::install::publish_installation_job(*f.state, root, root / "bin", receipt);
    if (!inserted || !published) s.SkipWithError("journal statement failed");
  }
}
BENCHMARK(BM_JournalStatementsAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
