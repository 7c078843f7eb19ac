// `distribution_install` of a release whose runtime archive is 1 GiB, end to
// end through the command boundary over loopback HTTPS (verified catalog and
// release, plan, transfer into the archive cache, staging, extraction,
// publication and registration), beside the signed transfer of the same
// archive alone. The ratio of the two is the installation's overhead over the
// download. Each run starts with an empty archive cache and no installation.
//
//   install_command_bench [--size-mib=N]   (default 1024)
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "lifecycle/app_handle.hpp"
#include "lifecycle/distribution_cancel_state.hpp"
#include "lifecycle/lifecycle.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

using namespace zoq;
namespace fs = std::filesystem;

// Size in MiB of the release's padding. main may change it, but only before the first call to
// setup(), which writes the release with the value it finds.
std::uint64_t size_mib = 1024;

// Carries one command's outcome from the thread that answers to the thread waiting in install().
// The mutex guards the three fields below it; ok and json mean something only once done is true.
struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  std::string json;
};

// Turns the dispatcher's callback into something install() can block on. It shares ownership of
// the Answer, so the mutex and condition variable stay alive until both the waiter and the
// resolver have let go of them.
class WaitingResolver final : public desktop::Resolver {
 public:
  explicit WaitingResolver(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void answer(bool ok, std::string json) override {
    // All three fields change under one lock, so a waiter that sees done also sees the matching ok
    // and json.
    std::lock_guard lock(answer_->mutex);
    answer_->ok = ok;
    answer_->json = std::move(json);
    answer_->done = true;
    answer_->cv.notify_all();
  }

 private:
  std::shared_ptr<Answer> answer_;
};

// Frames are counted and dropped: the page's side is not measured.
class CountingChannels final : public desktop::ChannelOpener {
 public:
  // The channel number is ignored: each call makes a new sender, whose send discards the frame and
  // returns true.
  std::unique_ptr<desktop::ProgressSender> open(std::uint64_t) override { return std::make_unique<Sender>(); }

 private:
  struct Sender final : desktop::ProgressSender {
    bool send(std::string) override { return true; }
  };
};

// Stands in for the desktop shell with no window. Hiding and notifying report success without
// doing anything, and the object serves as its own notifier, so one instance fills both roles.
class QuietApp final : public desktop::AppHandle, public desktop::Notifier {
 public:
  bool has_main_window() override { return false; }
  std::expected<void, std::string> hide_main_window() override { return {}; }
  void show_main_window() override {}
  void request_exit(int) override {}
  desktop::Notifier& notifier() override { return *this; }
  std::expected<void, std::string> show(std::string_view, std::string_view) override { return {}; }
};

// Everything both benchmarks share. Members are destroyed in reverse order, so the order matters:
// the dispatcher goes before the states and workers it was built from, and dir goes last, after
// the server and the application whose files lie under it.
struct Setup {
  testing::TempDir dir;
  testing::EngineRelease release;
  testing::SignedMirror signed_;
  std::unique_ptr<testing::HttpsServer> server;
  std::shared_ptr<core::ApplicationState> application;
  asio::thread_pool workers{2};
  desktop::SharedStates states;
  std::unique_ptr<desktop::Dispatcher> dispatcher;

  // Each step needs the one before: the release is written, then signed, then served from the
  // signed mirror. The server must exist before its CA file can be given to the application's
  // HTTPS client, and the states must be filled before the dispatcher is built from them. Failures
  // throw, since no row could run without this setup.
  Setup() {
    // Shifting by 20 turns MiB into bytes: the default 1024 becomes 1,073,741,824.
    release = testing::write_engine_release(dir / "source", {.padding_bytes = size_mib << 20});
    signed_ = testing::sign_engine_release(dir / "signed", dir / "source");
    server = std::make_unique<testing::HttpsServer>(signed_.mirror);
    auto paths = core::ApplicationPaths::under(dir / "data", dir / "config", dir / "cache");
    if (!core::create_application_directories(paths)) throw std::runtime_error("directories");
    application = std::make_shared<core::ApplicationState>(core::open_application_storage(paths).value());
    application->https_client.ca_file = server->ca_file();
    states.set_application(application);
    states.set_lifecycle(std::make_shared<desktop::Lifecycle>());
    states.set_app(std::make_shared<QuietApp>());
    states.set_distribution_state(std::make_shared<desktop::DistributionCancelState>());
    dispatcher = std::make_unique<desktop::Dispatcher>(desktop::command_table(), states, workers);
  }

  // Sends one install command through the dispatcher and blocks until its resolver answers, which
  // makes an asynchronous command measurable as a single call. Returns whether it succeeded and
  // prints the answer's JSON if it did not.
  bool install() {
    // The release is named by both its id and the SHA-256 of its signed target. Only the runtime
    // component is requested, and the installed-size limit of 1 << 40 bytes (1 TiB) is far above
    // the default 1 GiB archive.
    const nlohmann::json args = {{"repository", {{"kind", "https"}, {"url", server->base_url()}}},
                                 {"trustedRoot", signed_.trusted_root.string()},
                                 {"channel", "stable"},
                                 {"release", release.manifest.release_id},
                                 {"expectedSha256", release.release_target.sha256},
                                 {"components", {"runtime"}},
                                 {"maximumInstalledBytes", std::uint64_t{1} << 40},
                                 {"progress", {{"__zoq_channel", 1}}}};
    auto answer = std::make_shared<Answer>();
    dispatcher->dispatch_command(desktop::CommandRequest{"distribution_install", args, nullptr,
                                                         std::make_unique<WaitingResolver>(answer),
                                                         std::make_shared<CountingChannels>()});
    std::unique_lock lock(answer->mutex);
    // The predicate covers an answer that arrives before the wait begins: done is already true and
    // the wait returns at once. It also absorbs spurious wakeups.
    answer->cv.wait(lock, [&] { return answer->done; });
    if (!answer->ok) std::fprintf(stderr, "install failed: %s\n", answer->json.c_str());
    return answer->ok;
  }

  // An empty cache and no installation, as before the first run.
  void reset() {
    // Removing a directory that does not exist is not an error, so this also works before the
    // first install.
    fs::remove_all(distribution::archive_cache_directory(application->paths.data));
    fs::remove_all(application->paths.data / "engines");
    auto cleared = application->pool.call([](storage::Connection& c) -> std::expected<void, storage::StorageError> {
      // The rows go together with the trees removed above; otherwise the database would still list
      // installations whose files are gone.
      ZOQ_TRY(c.execute_batch("DELETE FROM managed_installations; DELETE FROM installation_jobs; "
                              "DELETE FROM installations;"));
      return {};
    });
    if (!cleared) throw std::runtime_error(cleared.error().display());
  }
};

// Built on the first call, not at program start, so main has already read the size option. Both
// rows then share one release and one server, and the large archive is written and signed only
// once.
Setup& setup() {
  static Setup s;
  return s;
}

// The first call to setup() falls before the loop and each reset is paused, so the timed part is
// the command from dispatch to answer.
void BM_InstallCommand(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
    if (!s.install()) state.SkipWithError("install failed");
  }
  // Both rows count the size of the same archive, archives[0], so their bytes per second can be
  // compared directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.release.archives[0].size));
}

// Measures the download with nothing installed. The repository is opened once, before the loop, so
// that cost is left out. Trust data and cache live in a directory of their own, apart from those
// the install command uses.
void BM_TransferAlone(benchmark::State& state) {
  Setup& s = setup();
  const distribution::Target& target = s.release.archives[0];
  testing::TempDir home;
  const distribution::repository::OfficialOrigin origin{"distribution.zoq.example", std::nullopt};
  auto repo = distribution::repository::open_trusted_https_repository(
      s.server->base_url(), s.signed_.trusted_root, home / "trust", origin, s.application->https_client);
  if (!repo) throw std::runtime_error(repo.error().display());
  auto cache = distribution::open_archive_cache_under(home.path());
  for (auto _ : state) {
    auto archive = distribution::transfer_signed_archive(*repo, *cache, target, {});
    if (!archive) throw std::runtime_error(archive.error().display());
    state.PauseTiming();
    // Without this the next iteration would find the archive already in the cache. The removal is
    // paused because it is not part of a transfer.
    fs::remove(archive->path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * target.size));
}

// Three fixed iterations keep the library from choosing its own count, which matters when each one
// moves up to 1 GiB. Real time is used because the work runs on other threads while this one
// waits.
BENCHMARK(BM_InstallCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TransferAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Parsed before any benchmark runs, since setup() reads the size on first use. The prefix is 11
  // characters long, so "--size-mib=64" leaves "64" to convert; text that is not a number makes
  // stoull throw.
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--size-mib=", 11) == 0) size_mib = std::stoull(argv[i] + 11);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
