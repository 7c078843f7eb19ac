// A poll's answer time through the real dispatcher while 32 waits for the
// outside world are open on 4 command workers (the smallest pool the
// launcher runs): 16 project creations whose archive tool sleeps until
// killed and 16 path pickers left open. `engine_list` (the engine panel's
// poll) and `maintenance_snapshot` (every 4000 ms) are measured; with any
// wait holding a worker, 4 of them would leave the polls unanswered.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <csignal>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <asio/thread_pool.hpp>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "lifecycle/lifecycle.hpp"
#include "platform/calling_window.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/store_objects.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

using namespace zoq;
namespace fs = std::filesystem;

constexpr int kTools = 16;
constexpr int kPickers = 16;

// A result that is set once by the resolver and awaited by another thread. The mutex guards both
// flags.
struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;

  // The predicate covers an answer that arrives before the wait begins, as well as spurious
  // wakeups. Since done is never reset, a second call returns at once with the same result.
  bool wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
    return ok;
  }
};

// Passes the dispatcher's reply on to an Answer. Ownership is shared because the dispatcher owns
// the resolver while the sender keeps the Answer, and either may let go first. Only success or
// failure is kept; the text is dropped.
class WaitingResolver final : public desktop::Resolver {
 public:
  explicit WaitingResolver(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void answer(bool ok, std::string) override {
    std::lock_guard lock(answer_->mutex);
    answer_->ok = ok;
    answer_->done = true;
    answer_->cv.notify_all();
  }

 private:
  std::shared_ptr<Answer> answer_;
};

// Every dialog stays open until the bench ends.
class OpenDialogs final : public desktop::CallingWindow {
 public:
  // Stores the reply and returns without calling it, so the command that asked remains unanswered
  // while the calling thread is free again.
  void show_dialog(desktop::DialogRequest, desktop::DialogReply reply) override {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(reply));
  }
  std::size_t open() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  void close_all() {
    // Declared before the lock so that it is destroyed after it: the replies are released,
    // uncalled, once the mutex is free. A reply that reached back into this object while being
    // destroyed would otherwise deadlock.
    std::vector<desktop::DialogReply> taken;
    std::lock_guard lock(mutex_);
    taken = std::move(held_);
    held_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<desktop::DialogReply> held_;
};

// Sets up the launcher's storage and dispatcher, then opens the 32 waits and holds them until
// destruction. The dispatcher is declared after the workers and states it is given, so it is
// destroyed before them.
struct Waits {
  testing::TempDir dir;
  fs::path pids = dir / "tool-pids";
  std::shared_ptr<core::ApplicationState> application;
  std::shared_ptr<OpenDialogs> dialogs = std::make_shared<OpenDialogs>();
  asio::thread_pool workers{4};
  desktop::SharedStates states;
  std::unique_ptr<desktop::Dispatcher> dispatcher;
  std::vector<std::shared_ptr<Answer>> waiting;

  Waits() {
    auto paths = core::ApplicationPaths::under(dir / "data", dir / "config", dir / "cache");
    if (!core::create_application_directories(paths)) throw std::runtime_error("directories");
    application = std::make_shared<core::ApplicationState>(core::open_application_storage(paths).value());
    states.set_application(application);
    states.set_lifecycle(std::make_shared<desktop::Lifecycle>());
    dispatcher = std::make_unique<desktop::Dispatcher>(desktop::command_table(), states, workers);

    const fs::path bin = dir / "engine";
    auto build = testing::valid_build_manifest();
    // Declares the archive tool in the build manifest under the name of the script written below,
    // so that project creation runs that script.
    build.entry_points["archive-tool"] = {"zoqArchiveTool", "runtime"};
    testing::write_build_directory(bin, build);
    testing::write_engine_build(bin, {"zoqEditor"});
    // The script appends its own pid to the shared file and then becomes sleep through exec, which
    // keeps the pid. A kill of the recorded pid therefore hits the sleeping process itself;
    // without exec it would end only the shell and leave the sleep running.
    testing::write_engine_build(bin, {"zoqArchiveTool"}, "echo $$ >> '" + pids.string() + "'\nexec sleep 600\n");
    // The insert and the row id lookup share one call because the last row id belongs to the
    // connection that made the insert.
    auto id = application->pool.call([&](storage::Connection& c) -> std::expected<std::int64_t, storage::StorageError> {
      ZOQ_TRY(c.execute("INSERT INTO installations(binary_dir, sdk_root, is_default) VALUES (?, NULL, 1)",
                        bin.native()));
      return c.last_insert_rowid();
    });
    const auto store = distribution::open_package_store_at_data_dir(application->paths.data);
    if (!id || !store) throw std::runtime_error("registry");
    const std::string digest =
        testing::place_content_object(
            *store, testing::valid_content_package(distribution::ContentKind::sample, "org.zoq.demo", "1.0.0"),
            {{"zoqProject", testing::project_manifest_text("6e4d3c2b-1a0f-4e9d-8c7b-6a5f4e3d2c1b", "Demo"), 420}})
            .digest;

    // All creations use the same package and installation, but each has its own destination, P0 to
    // P15, so that they do not collide.
    for (int i = 0; i < kTools; ++i)
      send("create_reference_project", {{"digest", digest},
                                        {"installation", *id},
                                        {"destination", (dir / fmt::format("P{}", i)).string()},
                                        {"online", false}});
    for (int i = 0; i < kPickers; ++i) send("pick_native_path", {{"kind", "project_directory"}}, dialogs);
    // Nothing may be measured until both groups are complete, so this loops while either is short.
    // It gives up after 30,000 sleeps of 1 ms, at least 30 seconds. If each creation kept its
    // worker while its tool ran, no more than 4 pids could appear and the setup would fail here.
    for (int spins = 0; tool_pids().size() < kTools || dialogs->open() < kPickers; ++spins) {
      if (spins > 30'000) throw std::runtime_error("the waits did not all open");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The order matters. The tools are killed first because a creation cannot finish while its tool
  // sleeps, and waiting for its answer could then take up to 600 seconds. Whether the answers
  // report success is ignored, since a killed tool is expected here. The workers are joined last,
  // as they may be needed to deliver those answers.
  ~Waits() {
    for (pid_t pid : tool_pids()) ::kill(pid, SIGKILL);
    dialogs->close_all();
    for (auto& answer : waiting) answer->wait();
    workers.join();
  }

  // Hands a command to the dispatcher and returns its Answer without waiting, which lets the
  // constructor open many waits in a row and lets poll choose to block.
  std::shared_ptr<Answer> send(const char* name, nlohmann::json args,
                               std::shared_ptr<desktop::CallingWindow> window = nullptr) {
    auto answer = std::make_shared<Answer>();
    dispatcher->dispatch_command(desktop::CommandRequest{name, std::move(args), std::move(window),
                                                         std::make_unique<WaitingResolver>(answer), nullptr});
    if (window || std::string_view(name) == "create_reference_project") waiting.push_back(answer);
    return answer;
  }
  // Reads the whole file afresh on each call, as tools add to it at their own pace. Before the
  // first tool has written, the file does not exist, the stream fails to open and the list is
  // empty.
  std::vector<pid_t> tool_pids() const {
    std::vector<pid_t> found;
    std::ifstream in(pids);
    for (pid_t pid = 0; in >> pid;) found.push_back(pid);
    return found;
  }
};

// A plain pointer and not a function-local static, so that main can decide when the waits end. It
// stays null if no benchmark ran, and deleting null does nothing.
Waits* shared_waits = nullptr;

Waits& waits() {
  if (shared_waits == nullptr) shared_waits = new Waits;
  return *shared_waits;
}

// Times one full round trip per iteration: dispatch, execution and the wakeup of this thread.
// Polls are sent one at a time, so no poll queues behind another. The waits are opened before the
// loop and are not timed.
void poll(benchmark::State& state, const char* name) {
  Waits& w = waits();
  for (auto _ : state) {
    if (!w.send(name, nlohmann::json::object())->wait()) {
      state.SkipWithError("the poll failed");
      return;
    }
  }
  // Reads 32 when all waits were opened: 16 recorded pids plus 16 held replies. A failed poll
  // returns earlier and leaves the counter out.
  state.counters["open_waits"] = static_cast<double>(w.tool_pids().size() + w.dialogs->open());
}

// Both benchmarks share one set of waits, so the second runs against those the first left open.
void BM_EngineListWhile32WaitsAreOpen(benchmark::State& state) { poll(state, "engine_list"); }
void BM_MaintenanceSnapshotWhile32WaitsAreOpen(benchmark::State& state) { poll(state, "maintenance_snapshot"); }

}  // namespace

BENCHMARK(BM_EngineListWhile32WaitsAreOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaintenanceSnapshotWhile32WaitsAreOpen)->Unit(benchmark::kMicrosecond);

// Written out in place of BENCHMARK_MAIN because the waits must be torn down after the last
// benchmark but before main returns.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The waits end here, before static destruction, so the pools are still up.
  delete shared_waits;
  return 0;
}
