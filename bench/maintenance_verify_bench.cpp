// Verifying a registered managed installation of about 100,000 files (the
// lock, the journal and registry reads, the tree audit and the identity
// checks), beside `sha256sum` over the same files.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zoq/core/application_state.hpp"
#include "zoq/core/install/installation_journal.hpp"
#include "zoq/core/maintenance/installation_verification.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zoq;

// One installation with its storage, built once and read by both benchmarks. The constructor keeps
// the two handles they need: id for the verification and root for the command line.
struct Registered {
  testing::TempDir dir;
  core::ApplicationPaths paths = core::ApplicationPaths::under(dir.path() / "data", dir.path() / "config",
                                                               dir.path() / "cache");
  std::optional<core::ApplicationState> state;
  std::int64_t id = 0;
  fs::path root;
  Registered() {
    ::umask(022);
    if (!core::create_application_directories(paths)) std::abort();
    auto opened = core::open_application_storage(paths);
    if (!opened) std::abort();
    state.emplace(std::move(*opened));
    // The generated small documentation files make up nearly all of the installation; the
    // release's other files come on top of the 99,990.
    auto engine = testing::write_engine_release(dir.path() / "source", {.docs_small_files = 99'990});
    std::vector<distribution::VerifiedArchive> archives;
    // Each target is copied, not moved, because engine is still needed for the release built just
    // below.
    for (const auto& target : engine.archives) archives.push_back({target, dir.path() / "source" / target.path, {}});
    const auto release = zoq::testing::verified_engine_release(engine, dir.path() / "source");
    const std::vector<std::string> all{"docs", "runtime", "samples"};
    auto created = core::install::create_installation_job(*state, release, all, std::move(archives), ~0ull);
    if (!created) std::abort();
    id = created->record.id;
    root = created->installed.root;
  }
};

// The first call builds the fixture and later calls return the same one. Both benchmarks call it
// ahead of their timed loops, so the long setup stays out of the figures.
Registered& registered() {
  static auto* installation = new Registered;
  return *installation;
}

void BM_VerifyRegisteredInstallation(benchmark::State& state) {
  auto& installation = registered();
  for (auto _ : state) {
    auto verified = core::maintenance::verify_engine_installation(installation.paths, installation.state->pool,
                                                                  installation.id);
    // A call that succeeds can still report a damaged installation, so both are tested. The report
    // is read only after this check.
    if (!verified || !verified->clean()) {
      state.SkipWithError("verification failed");
      break;
    }
    // Assigned, not added, so the counter shows the files of one pass however many iterations run.
    state.counters["files"] = static_cast<double>(verified->verified->report.checked_files);
  }
}

// The baseline: it hashes the same tree through the shell. NUL separators keep any file name
// intact, and xargs spreads the paths over as many sha256sum runs as the argument limit requires.
void BM_Sha256sumInstallation(benchmark::State& state) {
  const std::string command =
      fmt::format("find '{}' -type f -print0 | xargs -0 sha256sum > /dev/null", registered().root.string());
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) std::abort();
}

// Wall time is used because hashing a large tree also waits for the disk, which CPU time would
// leave out.
BENCHMARK(BM_VerifyRegisteredInstallation)->Unit(benchmark::kMillisecond)->UseRealTime();
// The hashing happens in child processes, whose CPU time is not this thread's, so only wall time
// can be compared with the row above.
BENCHMARK(BM_Sha256sumInstallation)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
