/*
 * Runs archive transfers against one signed release, from a local mirror and over HTTPS, and
 * checks the files left in the cache, the requests made and the progress reported. The fixture
 * gives a test its own home directory, cache and server, and its transfer() opens the repository,
 * clears the request log and fetches one target. Tests first seed cache files, script server
 * replies or hold locks, then compare the outcome. One test kills a child process in mid-transfer,
 * and the last ones download whole plans of archives.
 */
#include "zoq/distribution/archive/verified_archive.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "zoq/base/test_point.hpp"
#include "zoq/distribution/archive/cache_usage.hpp"
#include "zoq/distribution/archive/release_download.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"
#include "zoq/testing/child.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;
using repository::TrustedRepository;
using testing::read_file;
using testing::write_file;

constexpr std::uint64_t MiB = 1024 * 1024;
// The fixture's HTTPS client and the child process below both open the repository with this
// origin.
const repository::OfficialOrigin kOrigin{"distribution.zoq.example", std::nullopt};

// One signed release for the whole suite: signing takes the peer a while.
struct SignedRelease {
  // Holds the unsigned tree under "source" and the signed one under "signed". Tests read the
  // expected archive bytes from "source".
  testing::TempDir dir;
  testing::EngineRelease release;
  testing::SignedMirror signed_;
};
// Filled by the first suite that runs and kept for the later ones. It stays null when the TUF peer
// is not installed, and then SetUp skips the tests.
std::unique_ptr<SignedRelease> shared_release;

// Records the progress calls in order. The callback captures this, so the object must stay in
// place until the transfer has returned.
struct Progress {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  ArchiveProgressCallback callback() {
    return [this](std::uint64_t received, std::uint64_t total) { calls.emplace_back(received, total); };
  }
};

// Turns success and failure into one string, so a test can compare either with a single
// expectation and a mismatch prints the error text.
std::string outcome(const std::expected<VerifiedArchive, DownloadError>& result) {
  return result ? "ok" : result.error().display();
}

// The parameter picks the transport: false reads the mirror directory directly, true goes through
// the HTTPS server.
class TransferTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    // This runs again for the derived suite, so an existing release is kept and not signed twice.
    if (shared_release || !fs::exists(testing::tuf_peer_directory() / "node_modules/@tufjs/models")) return;
    shared_release = std::make_unique<SignedRelease>();
    testing::EngineReleaseOptions options;
    // Tests seed a 3 MiB partial of this archive and stall its reply after 2 MiB, so it has to
    // stay larger than 3 MiB.
    options.padding_bytes = 3 * MiB + 12345;  // runtime: several chunks of every transport
    // The cancel test stalls the docs archive after 1 MiB and needs bytes left beyond that point.
    options.docs_padding_bytes = 2 * MiB;
    shared_release->release = testing::write_engine_release(shared_release->dir / "source", options);
    shared_release->signed_ = testing::sign_engine_release(shared_release->dir / "signed", shared_release->dir / "source");
  }

  void SetUp() override {
    if (!shared_release) GTEST_SKIP() << "the TUF peer is not installed";
    cache_ = *open_archive_cache_under(home_.path());
    // Started for mirror runs too, so that helpers can clear and read the request log without
    // asking for the transport. In those runs the log stays empty.
    server_ = std::make_unique<testing::HttpsServer>(shared_release->signed_.mirror);
  }

  bool https() const { return GetParam(); }
  const testing::EngineRelease& release() const { return shared_release->release; }
  const Target& runtime() const { return release().archives[0]; }
  std::string archive_bytes(const Target& target) const {
    return read_file(shared_release->dir / "source" / target.path);
  }
  // Cache files are named by the hash of the content, not by the target's path, so a changed hash
  // means another entry.
  fs::path zip(const Target& t) const { return cache_.path / (t.sha256 + ".zip"); }
  fs::path partial(const Target& t) const { return cache_.path / (t.sha256 + ".partial"); }
  std::string url_path(const Target& t) const { return "/targets/" + t.path; }

  // Calls with the same trust name share one trust directory under the test's home, so opening
  // again within a test goes on from the stored state.
  std::expected<TrustedRepository, DistributionError> open(const std::string& trust = "trust") {
    if (https()) {
      repository::HttpsClientOptions client;
      client.ca_file = server_->ca_file();
      // Shorter than the 5 second stalls scripted below, so a stalled reply ends in a timeout and
      // not in a slow success.
      client.read_timeout = std::chrono::milliseconds(1500);
      return repository::open_trusted_https_repository(server_->base_url(), shared_release->signed_.trusted_root,
                                                       home_ / trust, kOrigin, client);
    }
    return repository::open_trusted_local_repository(shared_release->signed_.mirror,
                                                     shared_release->signed_.trusted_root, home_ / trust);
  }

  // Archive requests the server saw (metadata requests left out).
  std::vector<testing::RecordedRequest> archive_requests() const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : server_->requests()) {
      if (r.path.starts_with("/targets/")) out.push_back(r);
    }
    return out;
  }

  std::expected<VerifiedArchive, DownloadError> transfer(const Target& target, Progress& progress,
                                                         TransferOptions options = {}) {
    // A fresh open for each transfer. A failure is recorded with EXPECT because ASSERT cannot be
    // used in a function that returns a value, and the error is then passed on as the result.
    auto repository = open();
    EXPECT_TRUE(repository) << repository.error().display();
    if (!repository) return std::unexpected(repository.error());
    // Drops the requests of earlier transfers in the same test, so the log afterwards covers this
    // transfer alone.
    server_->clear_requests();
    return transfer_signed_archive(*repository, cache_, target, progress.callback(), options);
  }

  // Declared first and so destroyed last: the cache lies inside this directory, and the server is
  // shut down before it goes.
  testing::TempDir home_;
  ArchiveCache cache_;
  std::unique_ptr<testing::HttpsServer> server_;
};

// Every state of the cache files before a transfer: what is asked of the
// repository, the first progress report and the files left.
TEST_P(TransferTest, CachedAndPartialFilesDecideWhatIsFetched) {
  const Target& target = runtime();
  const std::string bytes = archive_bytes(target);
  struct Case {
    std::string name;
    std::optional<std::string> zip, partial;
    // An empty string stands for a request without a Range header, which asks for the whole
    // archive.
    std::optional<std::string> range;  // the one archive request's Range; "none": no request
    std::uint64_t first_received;
  };
  std::string corrupt = bytes;
  // Flips one bit and leaves the length alone, so the size cannot give the damage away and the
  // hash has to.
  corrupt[1000] ^= 1;
  // A partial shorter than the archive is continued from its length: 1 MiB on disk gives
  // "bytes=1048576-" and a first report of 1048576. One with the full length is only hashed; if
  // that fails, the transfer starts over from zero without a Range.
  const std::vector<Case> cases{
      {"empty cache", {}, {}, "", 0},
      {"intact zip and a stale partial", bytes, bytes.substr(0, 10), "none", target.size},
      {"corrupt zip", corrupt, {}, "", 0},
      {"zero-length partial", {}, "", "", 0},
      {"short partial", {}, bytes.substr(0, MiB), "bytes=1048576-", MiB},
      {"complete partial", {}, bytes, "none", target.size},
      {"complete partial with a wrong byte", {}, corrupt, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case leaves a finished zip behind, which would otherwise answer this one from
    // the cache.
    fs::remove(zip(target));
    fs::remove(partial(target));
    if (c.zip) write_file(zip(target), *c.zip);
    if (c.partial) write_file(partial(target), *c.partial);
    if (c.zip) {
      // Sets the modification time to 1000 seconds after the epoch, so that a later touch shows
      // however fast the test runs.
      const timespec old_times[2] = {{1000, 0}, {1000, 0}};
      ::utimensat(AT_FDCWD, zip(target).c_str(), old_times, 0);
    }
    Progress progress;
    auto archive = transfer(target, progress);
    ASSERT_TRUE(archive) << outcome(archive);
    EXPECT_EQ(archive->path, zip(target));
    EXPECT_EQ(archive->target, target);
    EXPECT_EQ(read_file(zip(target)), bytes);
    EXPECT_FALSE(fs::exists(partial(target)));
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.front(), std::make_pair(c.first_received, target.size));
    EXPECT_EQ(progress.calls.back(), std::make_pair(target.size, target.size));
    if (c.range == "none") {
      // With nothing to fetch there is one report, already at the full size, which is both the
      // first and the last.
      EXPECT_EQ(progress.calls.size(), 1u);
      struct stat info {};
      ::stat(zip(target).c_str(), &info);
      if (c.zip) {
        EXPECT_GT(info.st_mtim.tv_sec, 1000);  // touched: trimmed last
      }
    }
    if (https()) {
      const auto requests = archive_requests();
      if (c.range == "none") {
        EXPECT_TRUE(requests.empty());
      } else {
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, url_path(target));
        EXPECT_EQ(requests[0].range.value_or(""), *c.range);
      }
    }
  }
}

TEST_P(TransferTest, ASecondTransferIntoTheCacheFailsAtOnceOnTheAdmissionLock) {
  // The lock lives as long as this variable, so it is held during the transfer. Error 11 is EAGAIN
  // on Linux: the attempt to lock gives up and does not wait. It comes before any file or report
  // is made.
  auto admission = lock_cache_file(cache_, "admission.lock", true);
  Progress progress;
  EXPECT_EQ(outcome(transfer(runtime(), progress)), "distribution I/O: Resource temporarily unavailable (os error 11)");
  EXPECT_TRUE(progress.calls.empty());
  EXPECT_FALSE(fs::exists(partial(runtime())));
}

TEST_P(TransferTest, TheVerifiedArchiveKeepsTrimmingAwayUntilItIsDropped) {
  Progress progress;
  auto archive = transfer(runtime(), progress);
  ASSERT_TRUE(archive);
  // The returned archive still holds the cache here, so even a trim down to zero bytes is refused.
  EXPECT_EQ(trim_archive_cache(cache_, 0).error().display(),
            "distribution I/O: Resource temporarily unavailable (os error 11)");
  EXPECT_TRUE(lock_cache_file(cache_, "admission.lock", true));  // released on return
  // Both locks are temporaries that end with their statement, so they are not in the way of the
  // trim below.
  EXPECT_TRUE(lock_cache_entry(cache_, runtime().sha256));
  // Assigning an error destroys the VerifiedArchive inside the result, and with it the hold on the
  // cache. The same trim then succeeds and leaves no archive.
  archive = std::unexpected(DownloadError(Cancelled{}));
  EXPECT_EQ(trim_archive_cache(cache_, 0)->archive_count, 0u);
}

TEST_P(TransferTest, FreeSpaceAndQuotaAreCheckedAgainstTheRemainingBytes) {
  const Target& target = runtime();
  write_file(partial(target), archive_bytes(target).substr(0, 3 * MiB));
  // The 3 MiB already on disk need no new space. The subtraction is unsigned and relies on the
  // archive being larger than that.
  const std::uint64_t remaining = target.size - 3 * MiB;
  std::vector<std::uint64_t> asked;
  TransferOptions options;
  // Stands in for the real free space, one byte short of what is still to come. It also checks
  // that the question is about the cache directory.
  options.free_bytes = [&](const fs::path& path) -> std::expected<std::uint64_t, IoError> {
    EXPECT_EQ(path, cache_.path);
    return remaining - 1;
  };
  Progress progress;
  EXPECT_EQ(outcome(transfer(target, progress, options)),
            "invalid distribution metadata: insufficient free space for archive");
  EXPECT_EQ(fs::file_size(partial(target)), 3 * MiB);
  // The quota counts the partial as well: 3 MiB + remaining is exactly the archive's size, so one
  // byte less must fail. The next transfer passes no options, which leaves the quota as the limit
  // that is hit.
  ASSERT_TRUE(set_cache_quota(cache_, 3 * MiB + remaining - 1));
  EXPECT_EQ(outcome(transfer(target, progress)),
            "invalid distribution metadata: cache quota exceeded; trim unused archives or increase the quota");
  // Both limits now fit to the byte, so an exact fit has to be accepted.
  ASSERT_TRUE(set_cache_quota(cache_, 3 * MiB + remaining));
  options.free_bytes = [&](const fs::path&) -> std::expected<std::uint64_t, IoError> { return remaining; };
  EXPECT_TRUE(transfer(target, progress, options));
}

// What the hook of the test below does at every chunk hashed: the first
// cancels, and each one takes long enough that a hash that went on to the
// end would take seconds.
struct SlowHash {
  // Points at the stop source of the current case, which is local to the loop body, so it has to
  // be set anew for each case.
  std::stop_source* cancel = nullptr;
  // Empty until the first chunk is hashed. It marks the cancel as sent and is the start of the
  // measured delay.
  std::optional<std::chrono::steady_clock::time_point> cancelled_at;
};
// Global because the hook is a lambda without captures and has no other way to reach the current
// case.
SlowHash slow_hash;

// A cancel while a cached ".zip", a complete ".partial" or a downloaded one
// is read back is answered within a chunk, and keeps the files it found.
TEST_P(TransferTest, ACancelDuringTheHashOfACachedArchiveIsAnsweredAtOnce) {
  const Target& target = runtime();
  const std::string bytes = archive_bytes(target);
  struct Case {
    std::string name;
    std::optional<std::string> zip, partial;
  };
  const std::vector<Case> cases{
      {"cached zip", bytes, {}},
      {"complete partial", {}, bytes},
      {"downloaded partial", {}, {}},
  };
  set_test_point_hook([](std::string_view point, std::string_view) {
    if (point != kArchiveChunkHashedPoint) return;
    // The first chunk records the time and asks for the stop, then sleeps like the others. A hash
    // that stops there answers after about 150 ms, while one that went on for seven chunks would
    // need 1050 ms and miss the one second limit.
    if (!slow_hash.cancelled_at) {
      slow_hash.cancelled_at = std::chrono::steady_clock::now();
      slow_hash.cancel->request_stop();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  });
  // Removes the hook on the early return of a failed ASSERT too, so that it cannot slow down or
  // cancel later tests.
  const struct Unhook {
    ~Unhook() { set_test_point_hook(nullptr); }
  } unhook;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(zip(target));
    fs::remove(partial(target));
    if (c.zip) write_file(zip(target), *c.zip);
    if (c.partial) write_file(partial(target), *c.partial);
    std::stop_source cancel;
    slow_hash = {&cancel, std::nullopt};
    TransferOptions options;
    options.stop = DownloadStop(cancel.get_token());
    Progress progress;
    const auto archive = transfer(target, progress, options);
    const auto answered = std::chrono::steady_clock::now();
    // Shows that the hash was reached at all, and must hold before the time is read below.
    ASSERT_TRUE(slow_hash.cancelled_at);
    EXPECT_EQ(outcome(archive), "cancelled");
    EXPECT_LT(answered - *slow_hash.cancelled_at, std::chrono::seconds(1));
    EXPECT_EQ(fs::exists(zip(target)), c.zip.has_value());
    // The two cases without a zip both leave a partial: the seeded one, or the one just downloaded
    // and not yet verified.
    EXPECT_EQ(fs::exists(partial(target)), !c.zip.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(MirrorAndHttps, TransferTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Mirror"; });

// A suite of its own so that it can be instantiated for HTTPS alone: its tests script the server's
// replies, which a mirror run never sees.
class RangeTransferTest : public TransferTest {};

TEST_P(RangeTransferTest, RangeRepliesThatCannotResumeEndInAFullTransferOrAnError) {
  const Target& target = runtime();
  const std::string bytes = archive_bytes(target);
  struct Case {
    std::string name;
    testing::ScriptedReply reply;
    std::string result;
    std::vector<std::string> ranges;  // of the archive requests, in order
    bool partial_left;
  };
  // Answers the range request with the entire file. The expected second request without a Range
  // shows that this body is not added to the partial.
  testing::ScriptedReply whole;
  whole.ignore_range = true;
  testing::ScriptedReply unsatisfiable;
  unsatisfiable.status = 416;
  unsatisfiable.times = 1;
  // Without a length the surplus shows up only while the body is read. The partial can then not be
  // kept, and the archive is fetched again from zero.
  testing::ScriptedReply one_extra_byte;  // no length, the body ends at the close
  one_extra_byte.omit_length = true;
  one_extra_byte.extra_byte = true;
  one_extra_byte.times = 1;
  testing::ScriptedReply wrong_range;
  // Claims to start at byte 0 although byte 1048576 was asked for. This ends in an error, with no
  // second request and the partial left as it was.
  wrong_range.content_range = fmt::format("bytes 0-{}/{}", target.size - 1, target.size);
  testing::ScriptedReply broken;  // stalls past the idle timeout once
  // Counted from the start of this reply: after 1 MiB on disk and 512 KiB received, the next
  // request starts at 1572864.
  broken.stall_after = 512 * 1024;
  broken.stall_seconds = 5;
  broken.times = 1;
  const std::vector<Case> cases{
      {"whole file with 200", whole, "ok", {"bytes=1048576-", ""}, false},
      {"416", unsatisfiable, "ok", {"bytes=1048576-", ""}, false},
      {"one byte past the archive", one_extra_byte, "ok", {"bytes=1048576-", ""}, false},
      {"another byte range",
       wrong_range,
       "invalid distribution metadata: archive response does not match the signed byte range",
       {"bytes=1048576-"},
       true},
      {"a body that breaks off", broken, "ok", {"bytes=1048576-", fmt::format("bytes={}-", MiB + 512 * 1024)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(zip(target));
    write_file(partial(target), bytes.substr(0, MiB));
    // Scripts of the previous case may still be pending and would answer this one.
    server_->clear_scripts();
    server_->script(url_path(target), c.reply);
    Progress progress;
    auto archive = transfer(target, progress);
    EXPECT_EQ(outcome(archive), c.result);
    std::vector<std::string> ranges;
    for (const auto& r : archive_requests()) ranges.push_back(r.range.value_or(""));
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(fs::exists(partial(target)), c.partial_left);
    if (archive) {
      EXPECT_EQ(read_file(zip(target)), bytes);
    }
    // Selects the cases whose second request had no Range.
    if (c.ranges.size() == 2 && c.ranges[1].empty()) {
      // After the unusable range, the full transfer reports from zero.
      EXPECT_NE(std::find(progress.calls.begin(), progress.calls.end(), std::make_pair(std::uint64_t{0}, target.size)),
                progress.calls.end());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Https, RangeTransferTest, ::testing::Values(true), [](const auto&) { return "Https"; });

// The killed transfer runs in a child: this binary again, filtered to the
// test below, which does its work only when the environment names a cache.
TEST(TransferChild, TransfersIntoTheNamedCache) {
  // In a normal run the variable is missing and the test is skipped. When it is set, the parent
  // has set the others read below as well.
  const char* data = std::getenv("ZOQ_TRANSFER_CHILD_DATA");
  if (data == nullptr) GTEST_SKIP() << "runs only as the child of a kill test";
  repository::HttpsClientOptions client;
  client.ca_file = std::getenv("ZOQ_TRANSFER_CHILD_CA");
  auto repo = repository::open_trusted_https_repository(std::getenv("ZOQ_TRANSFER_CHILD_URL"),
                                                        std::getenv("ZOQ_TRANSFER_CHILD_ROOT"),
                                                        fs::path(data) / "child-trust", kOrigin, client);
  ASSERT_TRUE(repo) << repo.error().display();
  const Target target{std::getenv("ZOQ_TRANSFER_CHILD_PATH"), std::stoull(std::getenv("ZOQ_TRANSFER_CHILD_SIZE")),
                      std::getenv("ZOQ_TRANSFER_CHILD_SHA256")};
  auto cache = open_archive_cache_under(data);
  auto archive = transfer_signed_archive(*repo, *cache, target, {});
  ASSERT_TRUE(archive) << archive.error().display();
}

TEST_P(RangeTransferTest, ATransferKilledMidStreamResumesWithOneRangeRequestFromItsLength) {
  const Target& target = runtime();
  testing::ScriptedReply stalled;
  stalled.stall_after = 2 * MiB;
  // Used up by the child's request, so the transfer after the kill gets an ordinary reply.
  stalled.times = 1;
  server_->script(url_path(target), stalled);
  const auto child = testing::spawn_child(
      {"/proc/self/exe", "--gtest_filter=TransferChild.*"},
      {"ZOQ_TRANSFER_CHILD_DATA=" + home_.path().string(), "ZOQ_TRANSFER_CHILD_CA=" + server_->ca_file().string(),
       "ZOQ_TRANSFER_CHILD_URL=" + server_->base_url(),
       "ZOQ_TRANSFER_CHILD_ROOT=" + shared_release->signed_.trusted_root.string(),
       "ZOQ_TRANSFER_CHILD_PATH=" + target.path, fmt::format("ZOQ_TRANSFER_CHILD_SIZE={}", target.size),
       "ZOQ_TRANSFER_CHILD_SHA256=" + target.sha256});
  // Waits up to 20 seconds (400 times 50 ms) for the child to reach the stall. Running out of time
  // is not an error here; the size check after the loop reports it.
  for (int i = 0; i < 400 && !(fs::exists(partial(target)) && fs::file_size(partial(target)) >= 2 * MiB); ++i) {
    ::usleep(50'000);
  }
  ASSERT_EQ(fs::file_size(partial(target)), 2 * MiB);

  // While the child holds the cache: a second downloader fails at once, and
  // trimming is refused without deleting anything.
  Progress refused;
  EXPECT_EQ(outcome(transfer(target, refused)), "distribution I/O: Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(trim_archive_cache(cache_, 0).error().display(),
            "distribution I/O: Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(fs::file_size(partial(target)), 2 * MiB);

  ::kill(child.pid, SIGKILL);
  // Waiting for the child makes sure its open files, and the locks on them, are gone before the
  // next transfer. WIFSIGNALED also shows that it was still running when the signal came.
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  Progress progress;
  auto archive = transfer(target, progress);
  ASSERT_TRUE(archive) << outcome(archive);
  const auto requests = archive_requests();
  // transfer() cleared the log, so the child's own request is not counted here.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range.value_or(""), fmt::format("bytes={}-", 2 * MiB));
  EXPECT_EQ(progress.calls.front(), std::make_pair(2 * MiB, target.size));
  EXPECT_EQ(read_file(zip(target)), archive_bytes(target));
}

TEST_P(TransferTest, APlanOfCachedArchivesSendsOneFinalFramePerArchiveAndFetchesNothing) {
  const auto plan = release().plan();
  std::vector<std::string> frames;
  ProgressState state{[&](std::string json) { frames.push_back(std::move(json)); return true; }, 0};
  auto repository = open();
  ASSERT_TRUE(repository);
  // This first pass only fills the cache. Its result is dropped at once, and its frames and
  // requests are cleared before the pass under test.
  ASSERT_TRUE(download_release_archives(state, *repository, cache_, plan));
  frames.clear();
  server_->clear_requests();
  auto archives = download_release_archives(state, *repository, cache_, plan);
  ASSERT_TRUE(archives) << archives.error().display();
  ASSERT_EQ(archives->size(), 3u);
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*archives)[i].target, plan.archives[i]);
    // Received equals total in each frame: a cached archive has no opening frame at 0. The doubled
    // braces are fmt's escape for a single one.
    EXPECT_EQ(frames[i], fmt::format(R"({{"target":"{}","received":{},"total":{}}})", plan.archives[i].path,
                                     plan.archives[i].size, plan.archives[i].size));
  }
  EXPECT_TRUE(archive_requests().empty());
}

TEST_P(TransferTest, TheFirstFailingArchiveEndsThePlanAndReleasesEveryLock) {
  auto plan = release().plan();
  // A hash that does not match the signed docs target. Archive 0 comes before it and is stored;
  // archive 2 comes after it and is not tried.
  plan.archives[1].sha256 = std::string(64, 'e');
  ProgressState state;
  auto repository = open();
  ASSERT_TRUE(repository);
  server_->clear_requests();
  auto archives = download_release_archives(state, *repository, cache_, plan);
  ASSERT_FALSE(archives);
  EXPECT_EQ(archives.error().display(), "target integrity check failed: archives/docs.zip");
  EXPECT_TRUE(fs::exists(zip(plan.archives[0])));
  EXPECT_FALSE(fs::exists(zip(plan.archives[2])));
  if (https()) {
    // No request for the docs archive is allowed, so the mismatch has to be found before its
    // download starts.
    for (const auto& r : archive_requests()) EXPECT_EQ(r.path, url_path(plan.archives[0]));
  }
  EXPECT_TRUE(lock_cache_maintenance(cache_, true));
}

TEST_P(RangeTransferTest, CancellingDuringTheSecondArchiveKeepsItsPartialForALaterResume) {
  auto plan = release().plan();
  plan.archives.resize(2);  // runtime, docs
  // Refers into the plan, so the list must not grow while this is in use.
  const Target& second = plan.archives[1];
  testing::ScriptedReply stalled;
  stalled.stall_after = MiB;
  stalled.stall_seconds = 5;
  stalled.times = 1;
  server_->script(url_path(second), stalled);
  std::vector<std::string> frames;
  ProgressState state{[&](std::string json) { frames.push_back(std::move(json)); return true; }, 0};
  auto repository = open();
  ASSERT_TRUE(repository);
  std::stop_source cancel;
  std::thread canceller([&] {
    // Looks every 20 ms, so the cancel arrives well before the 1500 ms read timeout, after which
    // the transfer could resume and finish. After 8 seconds it cancels anyway, so the join below
    // cannot hang.
    for (int i = 0; i < 400 && !(fs::exists(partial(second)) && fs::file_size(partial(second)) >= MiB); ++i) {
      ::usleep(20'000);
    }
    cancel.request_stop();
  });
  auto archives = download_release_archives_cancellable(state, *repository, cache_, plan, cancel.get_token());
  // Must come before the first ASSERT: returning with a joinable thread would call std::terminate.
  canceller.join();
  ASSERT_FALSE(archives);
  EXPECT_TRUE(archives.error().cancelled());
  EXPECT_TRUE(fs::exists(zip(plan.archives[0])));
  EXPECT_EQ(fs::file_size(partial(second)), MiB);
  EXPECT_FALSE(fs::exists(zip(second)));
  EXPECT_TRUE(lock_cache_maintenance(cache_, true));  // nothing holds the cache
  // The cancellable download sends frames with a phase, unlike the plain one.
  EXPECT_EQ(frames.front(), fmt::format(R"({{"phase":"download","target":"{}","received":0,"total":{}}})",
                                        plan.archives[0].path, plan.archives[0].size));

  server_->clear_requests();
  ProgressState later;
  auto resumed = download_release_archives(later, *repository, cache_, plan);
  ASSERT_TRUE(resumed) << resumed.error().display();
  const auto requests = archive_requests();
  // The runtime archive comes from the cache, so the one request is for the docs archive, from the
  // 1 MiB kept by the cancel.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range.value_or(""), fmt::format("bytes={}-", MiB));

  // A cancel whose sender is gone wins before anything is asked.
  std::optional<std::stop_source> gone(std::in_place);
  // No stop was ever requested on this token. Once its source is gone, stop_possible() is false,
  // and the download has to take that as a cancel.
  const auto token = gone->get_token();
  gone.reset();
  // Gives the plan something to fetch again, so an empty request log means that the cancel came
  // first.
  fs::remove(zip(second));
  server_->clear_requests();
  EXPECT_TRUE(download_release_archives_cancellable(state, *repository, cache_, plan, token).error().cancelled());
  EXPECT_TRUE(archive_requests().empty());
}

}  // namespace
}  // namespace zoq::distribution
