// The command boundary's cost over the library calls it frames: `project_list`
// over 10,000 registered projects and `engine_list` over 100 registered
// builds, each measured through the dispatcher (argument reading, the body,
// the compact JSON answer) beside the library call alone. The ratio of the
// two is the frame's overhead. And `maintenance_snapshot`, which the
// maintenance panel polls every 4000 ms, over 100 registered builds and 1,000
// download jobs (goal: under 50 ms). And `plugin_catalog` over a signed index
// of 4,096 artifacts, beside the library's listing; and `content_catalog` at
// its limits: 2,048 sample descriptors of exactly 32 KiB, 64 MiB in all.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <asio/thread_pool.hpp>

#include "floor_ratio.hpp"
#include "peak_rss.hpp"

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/engine/engine_registry.hpp"
#include "zoq/core/project/plugin_catalog.hpp"
#include "zoq/core/project/project_listing.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/storage/installation_registry_queries.hpp"
#include "zoq/storage/project_registration_queries.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/registrable_build.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

using namespace zoq;
namespace fs = std::filesystem;

constexpr int kProjects = 10'000;
constexpr int kBuilds = 100;

// The dispatcher owns and destroys the resolver once it has answered, so the
// waiting side keeps the answer in a state it shares with it.
struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  std::size_t size = 0;

  std::size_t wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
    return ok ? size : 0;
  }
};

class WaitingResolver final : public desktop::Resolver {
 public:
  explicit WaitingResolver(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void answer(bool ok, std::string json) override {
    std::lock_guard lock(answer_->mutex);
    answer_->ok = ok;
    answer_->size = json.size();
    answer_->done = true;
    answer_->cv.notify_all();
  }

 private:
  std::shared_ptr<Answer> answer_;
};

// A registry in a temporary directory behind the real command table.
struct CommandBench {
  testing::TempDir dir;
  std::shared_ptr<core::ApplicationState> application;
  asio::thread_pool workers{2};
  desktop::SharedStates states;
  std::unique_ptr<desktop::Dispatcher> dispatcher;

  CommandBench() {
    auto paths = core::ApplicationPaths::under(dir / "data", dir / "config", dir / "cache");
    if (!core::create_application_directories(paths)) throw std::runtime_error("directories");
    application = std::make_shared<core::ApplicationState>(core::open_application_storage(paths).value());
  }

  void add_builds(int count) {
    const fs::path sdk = dir / "sdk";
    testing::write_sdk_root(sdk, "1.2.3\n");
    for (int i = 0; i < count; ++i) {
      const fs::path bin = sdk / "Output" / "Bin" / fmt::format("Dev{:03}", i);
      testing::write_engine_build(bin, {"zoqEditor.exe", "zoqPlayer.exe", "zoqMCP.exe"});
      if (!storage::storage_register_external_installation(application->pool, bin.native(), sdk.native()))
        throw std::runtime_error("build");
    }
  }
  std::expected<void, storage::StorageError> add_project(storage::Connection& c, std::string_view prefix, int i) {
    const std::string id = fmt::format("{}-0000-4000-8000-{:012}", prefix, i);
    const fs::path manifest =
        testing::write_project_manifest(dir / fmt::format("projects/p{}", i), id, fmt::format("Project {}", i));
    ZOQ_TRY(storage::storage_upsert_project(c, id, manifest.native(), fmt::format("Project {}", i), "1.2.3"));
    return {};
  }
  void start() {
    states.set_application(application);
    dispatcher = std::make_unique<desktop::Dispatcher>(desktop::command_table(), states, workers);
  }

  std::size_t command(const char* name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<Answer>();
    dispatcher->dispatch_command(
        desktop::CommandRequest{name, std::move(args), nullptr, std::make_unique<WaitingResolver>(answer), nullptr});
    return answer->wait();
  }
};

struct Registry : CommandBench {
  Registry() {
    // One transaction for the whole registry: a commit per row would wait on the disk 10,000 times.
    auto added = application->pool.call([&](storage::Connection& c) -> std::expected<void, storage::StorageError> {
      storage::Transaction transaction = ZOQ_TRY(c.begin_immediate());
      for (int i = 0; i < kProjects; ++i) ZOQ_TRY(add_project(c, "00000000", i));
      return transaction.commit();
    });
    if (!added) throw std::runtime_error(added.error().display());
    add_builds(kBuilds);
    start();
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

void BM_ProjectListLibrary(benchmark::State& state) {
  Registry& r = registry();
  for (auto _ : state) {
    auto entries = core::project::list_registered_projects(r.application->pool).get();
    if (!entries || entries->size() != kProjects) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(state.iterations() * kProjects);
}

void BM_ProjectListCommand(benchmark::State& state) {
  Registry& r = registry();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = r.command("project_list");
    if (bytes == 0) state.SkipWithError("command failed");
  }
  state.SetItemsProcessed(state.iterations() * kProjects);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_EngineListLibrary(benchmark::State& state) {
  Registry& r = registry();
  for (auto _ : state) {
    auto listing = core::engine::list_engines(r.application->pool).get();
    if (!listing || listing->size() != kBuilds) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listing);
  }
  state.SetItemsProcessed(state.iterations() * kBuilds);
}

void BM_EngineListCommand(benchmark::State& state) {
  Registry& r = registry();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = r.command("engine_list");
    if (bytes == 0) state.SkipWithError("command failed");
  }
  state.SetItemsProcessed(state.iterations() * kBuilds);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

constexpr int kSnapshotJobs = 1000;

// 100 builds, 1,000 download jobs, 100 projects and 100 removal records.
struct SnapshotRegistry : CommandBench {
  SnapshotRegistry() {
    add_builds(kBuilds);
    auto added = application->pool.call([&](storage::Connection& c) -> std::expected<void, storage::StorageError> {
      storage::Transaction transaction = ZOQ_TRY(c.begin_immediate());
      ZOQ_TRY(c.execute_batch(fmt::format(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
          "INSERT INTO download_jobs(id, request_json, release_id, state, total_archives, total_bytes, created_at) "
          "SELECT printf('00000000-0000-4000-8000-%012d', i), '{{}}', 'zoq-1.2.3', 'completed', 3, 1073741824, i "
          "FROM n; "
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
          "INSERT INTO removal_jobs(id, registry_id, root_path, release_id, state) "
          "SELECT printf('10000000-0000-4000-8000-%012d', i), 1000 + i, '/engines/' || i, 'zoq-1.2.3', 'purged' FROM n",
          kSnapshotJobs - 1)));
      for (int i = 0; i < 100; ++i) ZOQ_TRY(add_project(c, "20000000", i));
      return transaction.commit();
    });
    if (!added) throw std::runtime_error(added.error().display());
    start();
  }
};

void BM_MaintenanceSnapshotCommand(benchmark::State& state) {
  static SnapshotRegistry r;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = r.command("maintenance_snapshot");
    if (bytes == 0) state.SkipWithError("command failed");
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// `files` signed by the TUF peer as a saved local mirror, which `bench`
// starts with as its repository, beside a registered build that suits them:
// what the catalog commands read.
std::unique_ptr<testing::PublishedRepository> publish_for_registered_build(CommandBench& bench,
                                                                         const testing::TargetFiles& files) {
  auto published = std::make_unique<testing::PublishedRepository>(files);
  const fs::path bin = testing::write_registrable_build(bench.dir / "disk");
  if (!storage::storage_register_external_installation(bench.application->pool, bin.native(),
                                                       (bench.dir / "disk" / "zoq").native()))
    throw std::runtime_error("build");
  bench.start();
  const nlohmann::json preferences = {
      {"source", {{"kind", "local"}, {"path", (published->directory() / "good").string()}}},
      {"trusted_root", (published->directory() / "root.json").string()},
      {"channel", "stable"}};
  if (bench.command("set_repository_preferences", {{"preferences", preferences}}) == 0)
    throw std::runtime_error("repository not saved");
  return published;
}

constexpr int kPluginArtifacts = 4096;

// A saved local mirror signed by the TUF peer whose one build publishes 4,096
// plugin artifacts, and that build registered: the Plugins view's listing,
// every document read and checked, a store lookup per entry, the sort and the
// answer (goal: well inside the 64 MiB metadata budget in memory).
struct PluginCatalogRegistry : CommandBench {
  std::unique_ptr<testing::PublishedRepository> published;
  PluginCatalogRegistry() {
    testing::TargetFiles files;
    for (int i = 0; i < kPluginArtifacts; ++i) {
      auto manifest = testing::valid_plugin_manifest(fmt::format("org.zoq.p{:04}", i));
      testing::publish_plugin_package(files, manifest, testing::valid_plugin_artifact(manifest));
    }
    published = publish_for_registered_build(*this, files);
  }
};

PluginCatalogRegistry& plugin_registry() {
  static PluginCatalogRegistry r;
  return r;
}

void BM_PluginCatalogLibrary(benchmark::State& state) {
  PluginCatalogRegistry& r = plugin_registry();
  const double start = bench::reset_peak_rss();
  for (auto _ : state) {
    auto opened = core::require_trusted_repository(*r.application, r.application->https_client);
    if (!opened) {
      state.SkipWithError("repository not opened");
      break;
    }
    auto entries = core::project::build_plugin_catalog(*r.application, opened->first, 1, false);
    if (!entries || entries->size() != kPluginArtifacts) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(state.iterations() * kPluginArtifacts);
  state.counters["peak_rise_kib"] = bench::status_kib("VmHWM:") - start;
}

void BM_PluginCatalogCommand(benchmark::State& state) {
  PluginCatalogRegistry& r = plugin_registry();
  const double start = bench::reset_peak_rss();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = r.command("plugin_catalog", {{"installation", 1}, {"includeOtherBuilds", false}});
    if (bytes == 0) state.SkipWithError("command failed");
  }
  state.SetItemsProcessed(state.iterations() * kPluginArtifacts);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rise_kib"] = bench::status_kib("VmHWM:") - start;
}

constexpr std::size_t kDescriptors = 2048;
constexpr std::size_t kDescriptorBytes = 32'768;  // 2,048 of them fill the 64 MiB budget exactly

// A saved local mirror signed by the TUF peer publishing kDescriptors samples,
// and a registered build: every descriptor read, checked and judged, a store
// lookup per entry, the sort and the answer.
struct ContentLibrary : CommandBench {
  std::unique_ptr<testing::PublishedRepository> published;
  ContentLibrary() {
    testing::TargetFiles files;
    for (std::size_t i = 0; i < kDescriptors; ++i) {
      const auto package = testing::publish_content_package(
          files, testing::valid_content_package(distribution::ContentKind::sample, fmt::format("org.zoq.s{:04}", i),
                                                "1.0.0"));
      std::string& descriptor = files[package.manifest.path];
      if (descriptor.size() > kDescriptorBytes) throw std::runtime_error("descriptor too large");
      descriptor.append(kDescriptorBytes - descriptor.size(), ' ');
    }
    published = publish_for_registered_build(*this, files);
  }
};

// The descriptors' bare work, beside the command: each read from the mirror,
// hashed and parsed.
void content_catalog_floor(const std::filesystem::path& targets) {
  std::size_t descriptors = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(targets)) {
    if (!entry.is_regular_file() || !entry.path().filename().string().ends_with("manifest.json") ||
        entry.file_size() != kDescriptorBytes)
      continue;
    const std::string bytes = testing::read_file(entry.path());
    benchmark::DoNotOptimize(distribution::sha256_hex(bytes));
    auto document = distribution::parse_strict_json_document(bytes, bytes.size());
    if (!document) throw std::runtime_error(document.error().display());
    benchmark::DoNotOptimize(document);
    ++descriptors;
  }
  if (descriptors != kDescriptors) throw std::runtime_error("floor found the wrong descriptor count");
}

void BM_ContentCatalogCommand(benchmark::State& state) {
  static ContentLibrary r;
  const std::filesystem::path targets = r.published->directory() / "good" / "targets";
  const double start = bench::reset_peak_rss();
  std::size_t bytes = 0;
  {
    bench::FloorRatio ratio(state);
    for (auto _ : state) {
      ratio.work([&] { bytes = r.command("content_catalog", {{"installation", 1}, {"kind", "sample"}}); });
      if (bytes < kDescriptors) state.SkipWithError("command failed");
      ratio.floor([&] { content_catalog_floor(targets); });
    }
  }
  state.SetItemsProcessed(state.iterations() * kDescriptors);
  state.SetBytesProcessed(state.iterations() * kDescriptors * kDescriptorBytes);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rise_kib"] = bench::status_kib("VmHWM:") - start;
}

}  // namespace

BENCHMARK(BM_ProjectListLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectListCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineListLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineListCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MaintenanceSnapshotCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PluginCatalogLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PluginCatalogCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ContentCatalogCommand)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

BENCHMARK_MAIN();
