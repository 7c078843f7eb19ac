// The download-job worker against real repositories signed by the TUF peer,
// served on loopback HTTPS, with a real database and archive cache.
#include "zoq/core/install/download_job_worker.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "zoq/base/console_interrupt.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/install/download_intent.hpp"
#include "zoq/distribution/repository/trust_root.hpp"
#include "zoq/storage/download_queries.hpp"
#include "zoq/testing/child.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/kill_harness.hpp"
#include "zoq/testing/sigint_forwarder.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace zoq::core::install {
namespace {

namespace fs = std::filesystem;
using distribution::Intent;
using distribution::Target;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
const std::string kNoRow =
    "database operation failed: no rows returned by a query that expected to return at least one row";

// One signed release for the whole suite: signing takes the peer a while.
struct SignedRelease {
  // Declared first, so it is created before the release and the mirror are written into it, and
  // removed after those members are gone.
  testing::TempDir dir;
  testing::EngineRelease release;
  testing::SignedMirror signed_;
};
std::unique_ptr<SignedRelease> shared_release;

// Builds the release on the first call and hands the same object to later ones; null means the
// peer is missing, which the fixture turns into a skip. The source tree has to be written before
// signing, which reads it.
const SignedRelease* signed_release() {
  if (shared_release == nullptr && fs::exists(testing::tuf_peer_directory() / "node_modules/@tufjs/models")) {
    shared_release = std::make_unique<SignedRelease>();
    testing::EngineReleaseOptions options;
    options.docs_padding_bytes = 2 * MiB;  // the archive a test stops in the middle of
    shared_release->release = testing::write_engine_release(shared_release->dir / "source", options);
    shared_release->signed_ =
        testing::sign_engine_release(shared_release->dir / "signed", shared_release->dir / "source");
  }
  return shared_release.get();
}

// Throws instead of using ASSERT, which cannot leave a function that returns a value. The parent
// and the child process call this with the same home and so share one database and one archive
// cache.
ApplicationState open_state(const fs::path& home, const std::optional<fs::path>& ca) {
  auto paths = ApplicationPaths::under(home / "data", home / "config", home / "cache");
  if (!create_application_directories(paths)) throw std::runtime_error("directories");
  auto state = open_application_storage(paths);
  if (!state) throw std::runtime_error(state.error().display());
  if (ca) state->https_client.ca_file = *ca;
  return std::move(*state);
}

// Folds a row into one text: state, archives done of total, bytes done of total. A running job
// with 1 of 3 archives and 500 of 2000 bytes reads "running 1/3 500/2000". A missing row and a
// failed query both read "none".
std::string job_row(const ApplicationState& state, const std::string& id) {
  auto text = state.pool.call([&](storage::Connection& c) -> std::expected<std::string, StorageError> {
    auto statement = ZOQ_TRY(c.query("SELECT state || ' ' || completed_archives || '/' || total_archives || ' ' || "
                                     "completed_bytes || '/' || total_bytes FROM download_jobs WHERE id = ?", id));
    return statement.fetch_scalar<std::string>();
  });
  return text.value_or("none");
}

// Gives each test its own home, database and server over the shared signed mirror. Jobs go
// straight into the table as a claim leaves them, so a test drives the worker without a queue in
// front.
class DownloadJobWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, so the bodies can use server_ and state_ without a
    // check although both are empty after it.
    if (signed_release() == nullptr) GTEST_SKIP() << "the TUF peer is not installed";
    server_ = std::make_unique<testing::HttpsServer>(shared_release->signed_.mirror);
    state_.emplace(open_state(home_.path(), server_->ca_file()));
  }

  const testing::EngineRelease& release() const { return shared_release->release; }
  const std::vector<Target>& archives() const { return release().archives; }
  fs::path cache_dir() const { return distribution::archive_cache_directory(state_->paths.data); }
  fs::path zip(const Target& t) const { return cache_dir() / (t.sha256 + ".zip"); }
  fs::path partial(const Target& t) const { return cache_dir() / (t.sha256 + ".partial"); }

  // The intent download_enqueue writes for the whole release.
  Intent intent() const {
    Intent intent;
    intent.request.repository = server_->base_url();
    intent.request.https = true;
    intent.request.trusted_root = shared_release->signed_.trusted_root;
    intent.request.release = release().manifest.release_id;
    intent.request.components = release().plan().components;
    intent.root_identity =
        distribution::repository::root_identity(testing::read_file(shared_release->signed_.trusted_root));
    intent.release_target = release().release_target;
    intent.archives = archives();
    return intent;
  }

  // A claimed job: state running, counters at zero.
  storage::DownloadJob claimed(const std::string& request_json, std::optional<std::uint64_t> total_bytes = {},
                               const std::string& state = "running") {
    storage::DownloadJob job;
    // Padding gives the counter the last twelve digits of the UUID: the first job of a test ends
    // in 000000000001. The counter goes up with each call, so two jobs in one test do not share an
    // id.
    job.id = fmt::format("00000000-0000-4000-8000-{:012}", ++jobs_);
    job.request_json = request_json;
    job.release_id = release().manifest.release_id;
    job.state = state;
    job.total_archives = static_cast<std::int64_t>(archives().size());
    job.total_bytes = static_cast<std::int64_t>(total_bytes.value_or(release().plan().download_bytes));
    auto inserted = state_->pool.call([&](storage::Connection& c) {
      return c.execute("INSERT INTO download_jobs (id, request_json, release_id, state, total_archives, total_bytes) "
                       "VALUES (?, ?, ?, ?, ?, ?)",
                       job.id, job.request_json, job.release_id, job.state, job.total_archives, job.total_bytes);
    });
    EXPECT_TRUE(inserted) << inserted.error().display();
    return job;
  }
  storage::DownloadJob claimed(const Intent& intent) { return claimed(*distribution::intent_to_json(intent)); }

  // Drops the metadata requests a run also makes and keeps the server's recording order, so an
  // index here refers to archives alone.
  std::vector<testing::RecordedRequest> archive_requests() const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : server_->requests())
      if (r.path.starts_with("/targets/archives/")) out.push_back(r);
    return out;
  }

  // Raises the flag in the database, so it works from another thread while a run is blocked in a
  // transfer. A failed ASSERT leaves just this helper, not the test.
  void request_cancel(const std::string& id) {
    auto done = state_->pool.call(
        [&](storage::Connection& c) { return c.execute("UPDATE download_jobs SET cancel_requested=1 WHERE id=?", id); });
    ASSERT_TRUE(done) << done.error().display();
  }

  // Slows the second archive so that a test can stop the job inside it.
  void throttle_second_archive() {
    testing::ScriptedReply slow;
    // At 64 KiB every 0.05 s, the 256 KiB the tests wait for take about 0.2 s, while 2 MiB need
    // about 1.6 s. That leaves more than a second to stop the job with the archive still
    // incomplete.
    slow.throttle_chunk = 64 * KiB;
    slow.throttle_interval = 0.05;
    server_->script("/targets/" + archives()[1].path, slow);
  }
  // The run is this process's own unless `child` is given, whose end then
  // ends the wait at once.
  testing::ChildWait wait_for_partial(const Target& target, std::uint64_t bytes, pid_t child = -1) const {
    return testing::wait_for_child(child, [&] {
      std::error_code ignored;
      // For a missing file file_size returns the largest value and sets the error, so the size
      // test alone would pass before the partial exists. Checking the error after the call makes a
      // missing file count as not there yet.
      return fs::file_size(partial(target), ignored) >= bytes && !ignored;
    });
  }

  // After a run stopped in archive 2 of 3: one archive counted, the second's
  // bytes kept for a resume, the third never asked for, the cache free.
  void expect_stopped_in_the_second_archive(const storage::DownloadJob& job) {
    // The byte counter holds the first archive's size alone: bytes in the second's partial are not
    // counted. The state is still "running", as the worker leaves the row's final state to its
    // caller.
    EXPECT_EQ(job_row(*state_, job.id), fmt::format("running 1/3 {}/{}", archives()[0].size, job.total_bytes));
    EXPECT_TRUE(fs::exists(zip(archives()[0])));
    EXPECT_FALSE(fs::exists(zip(archives()[1])));
    ASSERT_TRUE(fs::exists(partial(archives()[1])));
    EXPECT_LT(fs::file_size(partial(archives()[1])), archives()[1].size);
    for (const auto& request : archive_requests()) EXPECT_NE(request.path, "/targets/" + archives()[2].path);
    auto cache = distribution::open_archive_cache(cache_dir());
    ASSERT_TRUE(cache);
    EXPECT_TRUE(distribution::lock_cache_maintenance(*cache, true));
  }

  // Members are destroyed in reverse order, so the state is closed and the server gone before the
  // folder beneath them is removed.
  testing::TempDir home_;
  std::unique_ptr<testing::HttpsServer> server_;
  std::optional<ApplicationState> state_;
  int jobs_ = 0;
};

// An interrupt takes precedence over an error. A cancelled run has neither and reads "ok", so the
// tests tell it from a finished one by the row's counters.
std::string outcome_text(const DownloadJobOutcome& outcome) {
  if (outcome.interrupted) return "interrupted";
  return outcome.error ? outcome.error->display() : "ok";
}

TEST_F(DownloadJobWorkerTest, BringsEveryArchiveIntoTheCacheAndCountsEachOnce) {
  std::vector<std::string> frames;
  const auto job = claimed(intent());
  auto outcome = run_download_job(*state_, job, [&](std::string frame) {
    frames.push_back(std::move(frame));
    return true;
  });
  ASSERT_EQ(outcome_text(outcome), "ok");
  const auto plan = release().plan();
  EXPECT_EQ(job_row(*state_, job.id), fmt::format("running 3/3 {0}/{0}", plan.download_bytes));
  for (const auto& target : archives()) {
    // Compared inside EXPECT_TRUE, so a mismatch prints the path and not megabytes of binary data.
    EXPECT_TRUE(testing::read_file(zip(target)) == testing::read_file(shared_release->dir / "source" / target.path))
        << target.path;
    // Each archive starts from zero and ends with its whole size.
    EXPECT_NE(std::find(frames.begin(), frames.end(),
                        fmt::format(R"({{"target":"{}","received":0,"total":{}}})", target.path, target.size)),
              frames.end());
    EXPECT_NE(std::find(frames.begin(), frames.end(),
                        fmt::format(R"({{"target":"{0}","received":{1},"total":{1}}})", target.path, target.size)),
              frames.end());
  }
  EXPECT_EQ(frames.back(),
            fmt::format(R"({{"target":"{0}","received":{1},"total":{1}}})", archives()[2].path, archives()[2].size));
  // The archives' holds on the cache ended with the run.
  EXPECT_TRUE(distribution::lock_cache_maintenance(*distribution::open_archive_cache(cache_dir()), true));

  // Run again, as download_retry would: every archive is reused, and an
  // unknown top-level key in the stored intent is skipped.
  std::string text = *distribution::intent_to_json(intent());
  // Position 1 is just behind the opening brace, so the new key comes before the original ones.
  // Its nested value makes the reader skip an object and an array, not just a plain value.
  text.insert(1, R"("queued_by":{"page":["x"]},)");
  server_->clear_requests();
  const auto again = claimed(text);
  ASSERT_EQ(outcome_text(run_download_job(*state_, again, nullptr)), "ok");
  EXPECT_EQ(job_row(*state_, again.id), fmt::format("running 3/3 {0}/{0}", plan.download_bytes));
  EXPECT_TRUE(archive_requests().empty());
}

// Each case starts from a good intent, breaks one thing and expects its error without an archive
// request. The steps have a fixed order: edit the intent, turn it into JSON, edit that text,
// insert the row with its total and state, run. Text edits cover what the Intent type cannot
// express, such as an absent or unknown key.
TEST_F(DownloadJobWorkerTest, AnythingChangedSinceEnqueueIsRefusedBeforeAnyTransfer) {
  const std::string changed = "authenticated download intent changed";
  struct Case {
    std::string name;
    std::function<void(Intent&)> edit;
    std::string expected;
    std::optional<std::uint64_t> total_bytes = {};
    std::function<std::string(std::string)> text_edit = {};
    std::string state = "running";
  };
  const std::vector<Case> cases = {
      {"root identity", [](Intent& i) { i.root_identity[0] = i.root_identity[0] == 'a' ? 'b' : 'a'; },
       "initial trust root changed since enqueue"},
      {"withdrawn release", [](Intent& i) { i.request.release = "zoq-9.9.9"; },
       "invalid distribution metadata: release not present in verified catalog"},
      // Queued when "samples" stood alone; its closure now includes runtime.
      {"grown closure",
       [&](Intent& i) {
         i.request.components = {"samples"};
         i.archives = {archives()[2]};
       },
       changed},
      {"release target", [](Intent& i) { i.release_target.size += 1; }, changed},
      {"archive order", [](Intent& i) { std::swap(i.archives[0], i.archives[1]); }, changed},
      {"total bytes", [](Intent&) {}, changed, 1},
      {"missing archives", [](Intent&) {}, "missing field `archives`", {},
       [](std::string text) { return text.substr(0, text.find(R"(,"archives")")) + "}"; }},
      {"unknown request key", [](Intent&) {}, "unknown field", {},
       [](std::string text) { return text.replace(text.find(R"("https")"), 0, R"("mirror":1,)"); }},
      {"job not running", [](Intent&) {}, kNoRow, {}, {}, "queued"},
  };
  for (const auto& c : cases) {
    Intent edited = intent();
    c.edit(edited);
    std::string text = *distribution::intent_to_json(edited);
    // For "missing archives" the text is cut at that key and closed with a brace. For "unknown
    // request key" a key is put in front of "https", inside the request object: there an unknown
    // key is an error, while one at the top level is skipped.
    if (c.text_edit) text = c.text_edit(text);
    auto job = claimed(text, c.total_bytes, c.state);
    // The release is renamed in the row and in the object too, to match the edited request. Left
    // at the old id, the job would differ from its request, which is a refusal of its own, tested
    // at the end.
    if (c.name == "withdrawn release") {
      ASSERT_TRUE(state_->pool.call([&](storage::Connection& conn) {
        return conn.execute("UPDATE download_jobs SET release_id='zoq-9.9.9' WHERE id=?", job.id);
      }));
      job.release_id = "zoq-9.9.9";
    }
    server_->clear_requests();
    const auto outcome = run_download_job(*state_, job, nullptr);
    EXPECT_NE(outcome_text(outcome).find(c.expected), std::string::npos) << c.name << ": " << outcome_text(outcome);
    EXPECT_TRUE(archive_requests().empty()) << c.name;
    // The existence check comes first because iterating over a missing directory throws. Files
    // with extensions other than ".zip" do not count.
    EXPECT_FALSE(fs::exists(cache_dir()) && !fs::is_empty(cache_dir()) &&
                 std::any_of(fs::directory_iterator(cache_dir()), fs::directory_iterator(),
                             [](const auto& e) { return e.path().extension() == ".zip"; }))
        << c.name;
  }
  // A job whose release id differs from its request's is refused too.
  auto job = claimed(intent());
  job.release_id = "zoq-0.0.1";
  EXPECT_EQ(outcome_text(run_download_job(*state_, job, nullptr)), changed);
}

// The run blocks this thread, so the cancel has to come from a second one. If the partial does not
// reach 256 KiB, no cancel is sent and the checks on the stopped state fail.
TEST_F(DownloadJobWorkerTest, ACancelRequestDuringTheSecondArchiveEndsTheRunAndKeepsItsPartial) {
  throttle_second_archive();
  const auto job = claimed(intent());
  std::thread canceller([&] {
    if (wait_for_partial(archives()[1], 256 * KiB)) request_cancel(job.id);
  });
  const auto outcome = run_download_job(*state_, job, nullptr);
  // Joined before the checks: a fatal one returns from the test, and destroying a thread that is
  // still joinable ends the process.
  canceller.join();
  EXPECT_EQ(outcome_text(outcome), "ok");
  expect_stopped_in_the_second_archive(job);
}

// A server gone silent mid-body: at the production idle timeout the
// transfer would sit for 30 s before a cancel was seen between chunks.
TEST_F(DownloadJobWorkerTest, ACancelDuringAStalledTransferIsAnsweredWithinAboutASecond) {
  // Pins the premise of the test: with a short idle timeout the transfer could end by itself, and
  // the 5 s limit would prove nothing about the cancel.
  ASSERT_EQ(state_->https_client.read_timeout, std::chrono::seconds(30));
  testing::ScriptedReply stalled;
  // The same figure as the wait below. The server sends 256 KiB and goes quiet, so a higher
  // threshold there would not be reached.
  stalled.stall_after = 256 * KiB;
  server_->script("/targets/" + archives()[1].path, stalled);
  const auto job = claimed(intent());
  std::chrono::steady_clock::time_point asked{};
  std::thread canceller([&] {
    if (!wait_for_partial(archives()[1], 256 * KiB)) return;
    // Taken before the flag is written, so the measured time includes the update. The main thread
    // reads it after join; a zero value there means that the wait gave up.
    asked = std::chrono::steady_clock::now();
    request_cancel(job.id);
  });
  const auto outcome = run_download_job(*state_, job, nullptr);
  const auto returned = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_EQ(outcome_text(outcome), "ok");
  ASSERT_NE(asked, std::chrono::steady_clock::time_point{});
  EXPECT_LT(returned - asked, std::chrono::seconds(5));
  expect_stopped_in_the_second_archive(job);
}

// The command's form: the caller is back at once, and the run ends from its
// own steps (the flag read on the given executor, the body on the pool).
TEST_F(DownloadJobWorkerTest, AStartedRunLeavesTheCallerAtOnceAndEndsFromItsPollWhenCancelled) {
  testing::ScriptedReply stalled;
  stalled.stall_after = 256 * KiB;
  server_->script("/targets/" + archives()[1].path, stalled);
  const auto job = claimed(intent());
  asio::thread_pool timers(1);
  std::promise<DownloadJobOutcome> ended;
  auto outcome = ended.get_future();
  // The callback refers to the promise, which therefore has to live until the run has ended. The
  // future lets this thread wait with a limit.
  start_download_job(*state_, job, nullptr, timers.get_executor(),
                     [&ended](DownloadJobOutcome finished) { ended.set_value(std::move(finished)); });
  ASSERT_TRUE(wait_for_partial(archives()[1], 256 * KiB));
  EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the transfer stalls";
  request_cancel(job.id);
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(outcome_text(outcome.get()), "ok");
  // Waits until the executor has no work left, so no poll of the run is still active when the row
  // and the cache are examined.
  timers.join();
  expect_stopped_in_the_second_archive(job);
}

// The same before the first archive, while the release manifest is read: the
// run is decided at once, and its end must not wait for the idle timeout.
TEST_F(DownloadJobWorkerTest, ACancelDuringAStalledMetadataReadIsAnsweredWithinAboutASecond) {
  ASSERT_EQ(state_->https_client.read_timeout, std::chrono::seconds(30));
  const std::string manifest = "/targets/" + release().release_target.path;
  testing::ScriptedReply stalled;
  stalled.stall_after = 8;
  server_->script(manifest, stalled);
  const auto job = claimed(intent());
  std::chrono::steady_clock::time_point asked{};
  std::thread canceller([&] {
    const auto seen = [&] {
      for (const auto& r : server_->requests())
        if (r.path == manifest) return true;
      return false;
    };
    // Up to 2000 polls of 10 ms give the request about 20 s to appear. The further 0.2 s give the
    // client time to settle into the stalled read, so that the cancel meets a read in progress.
    for (int i = 0; i < 2000 && !seen(); ++i) ::usleep(10'000);
    ::usleep(200'000);
    asked = std::chrono::steady_clock::now();
    request_cancel(job.id);
  });
  const auto outcome = run_download_job(*state_, job, nullptr);
  const auto returned = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_EQ(outcome_text(outcome), "ok");
  EXPECT_LT(returned - asked, std::chrono::seconds(5));
  EXPECT_EQ(job_row(*state_, job.id), fmt::format("running 0/3 0/{}", job.total_bytes));
  EXPECT_TRUE(archive_requests().empty());
}

// The counterpart of the cancel test, with a console interrupt in place of the database flag: row
// and cache end up the same, the outcome does not.
TEST_F(DownloadJobWorkerTest, AConsoleInterruptDuringTheSecondArchiveEndsTheRunAsInterrupted) {
  throttle_second_archive();
  const auto job = claimed(intent());
  std::thread interrupter([&] {
    if (wait_for_partial(archives()[1], 256 * KiB)) publish_console_interrupt();
  });
  const auto outcome = run_download_job(*state_, job, nullptr);
  interrupter.join();
  EXPECT_EQ(outcome_text(outcome), "interrupted");
  expect_stopped_in_the_second_archive(job);
}

// The interrupted or killed run of a child process: this binary again,
// filtered to the test below, which works only when the environment names a
// home.
TEST(DownloadJobChild, RunsTheNamedJobAndWritesItsOutcome) {
  const char* home = std::getenv("ZOQ_JOB_CHILD_HOME");
  if (home == nullptr) GTEST_SKIP() << "runs only as the child of an interrupt or kill test";
  const testing::SigintForwarder forwarder;  // before any thread starts
  testing::install_kill_point_hook();
  // Opens the parent's home and so finds the job the parent inserted. Exactly one row is required
  // below, because the child runs the first.
  ApplicationState state = open_state(home, fs::path(std::getenv("ZOQ_JOB_CHILD_CA")));
  auto jobs = storage::storage_list_download_jobs(state.pool);
  ASSERT_TRUE(jobs && jobs->size() == 1);
  const auto outcome = run_download_job(state, jobs->front(), nullptr);
  // The exit status just tells whether the test passed, so the outcome goes through a file in the
  // shared home. A killed child leaves none.
  testing::write_file(fs::path(home) / "outcome", outcome_text(outcome));
}

TEST_F(DownloadJobWorkerTest, ARealSigintToAChildRunningTheJobStopsItInTheSecondArchive) {
  throttle_second_archive();
  const auto job = claimed(intent());
  // Ended before the fixture's folder is removed, whatever the case ends on.
  testing::ScopedChild child(testing::spawn_child(
      {"/proc/self/exe", "--gtest_filter=DownloadJobChild.*"},
      {"ZOQ_JOB_CHILD_HOME=" + home_.path().string(), "ZOQ_JOB_CHILD_CA=" + server_->ca_file().string()}));
  const auto reached = wait_for_partial(archives()[1], 256 * KiB, child.pid());
  ASSERT_TRUE(reached) << reached.describe();
  ::kill(child.pid(), SIGINT);
  // An exit status of 0 shows that the child caught the signal and left by the normal road. Death
  // by the signal itself would make WIFEXITED false.
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing::read_file(home_ / "outcome"), "interrupted");
  expect_stopped_in_the_second_archive(job);
}

TEST_F(DownloadJobWorkerTest, AJobKilledInsideAnArchiveResumesItsPartialOnTheNextRun) {
  throttle_second_archive();  // so that the second chunk lies inside the archive
  const auto job = claimed(intent());
  // The kill point is named by point, archive path and hit count: "@2" stops the child at the
  // second chunk written to the second archive, when its partial already holds data.
  const auto killed = testing::run_until_killed_at(
      {"/proc/self/exe", "--gtest_filter=DownloadJobChild.*"},
      std::string(distribution::kArchiveChunkWrittenPoint) + ":" + archives()[1].path + "@2",
      {"ZOQ_JOB_CHILD_HOME=" + home_.path().string(), "ZOQ_JOB_CHILD_CA=" + server_->ca_file().string()});
  ASSERT_TRUE(killed.reached) << killed.describe();
  expect_stopped_in_the_second_archive(job);
  // Measured now, because the next run continues the partial and turns it into the finished
  // archive.
  const std::uint64_t kept = fs::file_size(partial(archives()[1]));

  // The next claim clears the counters; the run reuses the first archive and
  // asks only for the rest of the second.
  ASSERT_TRUE(state_->pool.call([&](storage::Connection& c) {
    return c.execute("UPDATE download_jobs SET completed_archives=0, completed_bytes=0 WHERE id=?", job.id);
  }));
  server_->clear_scripts();
  server_->clear_requests();
  ASSERT_EQ(outcome_text(run_download_job(*state_, job, nullptr)), "ok");
  EXPECT_EQ(job_row(*state_, job.id), fmt::format("running 3/3 {0}/{0}", job.total_bytes));
  const auto requests = archive_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/targets/" + archives()[1].path);
  // The range is open-ended and starts at the first byte not yet kept: with 131072 bytes in the
  // partial it is "bytes=131072-". A request without a range would compare as an empty string and
  // fail.
  EXPECT_EQ(requests[0].range.value_or(""), fmt::format("bytes={}-", kept));
  EXPECT_EQ(requests[1].path, "/targets/" + archives()[2].path);
}

}  // namespace
}  // namespace zoq::core::install
