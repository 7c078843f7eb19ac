// The TUF client against repositories of an independent implementation
// (@tufjs/models, checked by tuf-js): valid repositories load and read, every
// attack is refused keeping only what verified before it, and a repaired
// repository loads.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zoq/base/io_error.hpp"
#include "zoq/distribution/tuf/file_transport.hpp"
#include "zoq/distribution/tuf/loader.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace zoq::distribution::tuf {
namespace {

namespace fs = std::filesystem;
using zoq::testing::read_file;
using zoq::testing::TempDir;

// The trailing slash lets callers append a file name directly. The path goes in unescaped, so a
// percent sign in it would be read as the start of an escape by FileTransport.
std::string file_url(const fs::path& dir) { return "file://" + dir.string() + "/"; }

// What the recording transport saw and what it should do.
struct Wire {
  std::mutex mutex;
  // URLs as the client requested them, in order, before any remapping and including those that are
  // made to fail.
  std::vector<std::string> urls;
  std::map<std::string, std::size_t> bytes;  // per URL, as pulled by the client
  std::set<std::string> fail;                 // URL suffixes answered with kind Other
  std::string targets_base;
  // Stays false during a load and is set from the loaded repository afterwards, which is early
  // enough because target files are read only after that.
  bool consistent = false;
  // The body size each stream announces, from the file's own announcement.
  std::function<std::optional<std::uint64_t>(std::optional<std::uint64_t>)> announce =
      [](std::optional<std::uint64_t>) { return std::nullopt; };
};

// Counts what the client pulls; under consistent snapshots it maps
// TARGETS/HASH.DIR/FILE to the repository layout TARGETS/DIR/HASH.FILE, as
// the launcher's repository transport does.
class RecordingTransport final : public Transport {
 public:
  // The Wire is shared, not owned: clones and open streams write to the same record, and it
  // outlives the transport that the loader takes over.
  explicit RecordingTransport(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}

  std::expected<std::unique_ptr<ChunkStream>, TransportError> fetch(const std::string& requested) const override {
    std::string url = requested;
    {
      std::lock_guard lock(wire_->mutex);
      // Recorded before the failure check, so a refused fetch still counts in urls.
      wire_->urls.push_back(requested);
      for (const auto& suffix : wire_->fail)
        if (requested.ends_with(suffix))
          return std::unexpected(TransportError(TransportErrorKind::Other, requested, "unexpected HTTP status 503 Service Unavailable"));
      if (wire_->consistent && url.starts_with(wire_->targets_base)) {
        std::string rest = url.substr(wire_->targets_base.size());
        auto dot = rest.find('.');
        auto slash = rest.rfind('/');
        // The hash is 64 hex digits, so its dot sits at index 64. For HASH.dir/sub/f.txt the last
        // slash is at 72: substr(65, 8) gives "dir/sub/", substr(0, 65) gives "HASH." and the rest
        // is "f.txt", which makes dir/sub/HASH.f.txt. HASH.hello.txt has no slash and already
        // matches the repository layout.
        if (dot == 64 && slash != std::string::npos && slash > dot)
          url = wire_->targets_base + rest.substr(65, slash - 64) + rest.substr(0, 65) + rest.substr(slash + 1);
      }
    }
    auto inner = FileTransport().fetch(url);
    if (!inner) return std::unexpected(inner.error());
    // Bytes are booked under the requested URL rather than the remapped one, so tests can look
    // them up by the URL the client used.
    return std::make_unique<Counting>(std::move(*inner), wire_, requested);
  }
  std::unique_ptr<Transport> clone() const override { return std::make_unique<RecordingTransport>(wire_); }
  std::string describe() const override { return "RecordingTransport"; }

 private:
  struct Counting final : ChunkStream {
    Counting(std::unique_ptr<ChunkStream> inner, std::shared_ptr<Wire> wire, std::string url)
        : inner(std::move(inner)), wire(std::move(wire)), url(std::move(url)) {}
    std::expected<std::optional<std::string>, TransportError> next() override {
      auto chunk = inner->next();
      // Counts data chunks only; an error or the end of the stream passes through untouched.
      if (chunk && *chunk) {
        std::lock_guard lock(wire->mutex);
        wire->bytes[url] += (*chunk)->size();
      }
      return chunk;
    }
    // Replaces the file's real size with whatever the test wants announced, while the bytes
    // delivered stay the same.
    std::optional<std::uint64_t> size_hint() const override { return wire->announce(inner->size_hint()); }
    std::unique_ptr<ChunkStream> inner;
    std::shared_ptr<Wire> wire;
    std::string url;
  };
  std::shared_ptr<Wire> wire_;
};

// Runs each load through a RecordingTransport against staged repositories on disk. The generated
// repositories are shared by the whole suite and only read, while the metadata store, the fault
// settings and the limits belong to one test. Settings are copied into a load when it starts, so
// they must be set before load() is called.
class TufRepositories : public ::testing::Test {
 protected:
  // Generates the repositories once for all tests, then has the second script check them, so that
  // a failing test points at the client and not at a broken fixture.
  static void SetUpTestSuite() {
    fixtures_ = new TempDir();
    const std::string out = "'" + fixtures_->path().string() + "'";
    ASSERT_NE(zoq::testing::run_tuf_peer("generate.mjs", out), -1)
        << "testing/tuf-peer has no node_modules: run scripts/setup";
    ASSERT_EQ(zoq::testing::run_tuf_peer("verify.mjs", out), 0) << "tuf-js refused a fixture";
    manifest_ = nlohmann::json::parse(read_file(fixtures_->path() / "manifest.json"));
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }

  static fs::path stage_dir(const std::string& scenario, const std::string& stage) {
    return fixtures_->path() / scenario / stage;
  }

  // One load of `scenario`/`stage` against this test's store.
  std::expected<LoadedRepository, TufError> load(const std::string& scenario, const std::string& stage,
                                                 bool enforce_expiration = true) {
    // The store survives from one load to the next, which is what gives a later load a trusted
    // state to compare with. Call reset_store() first when a load must start without one.
    LoaderConfig config;
    // The trusted root comes from the scenario's directory, not from the stage, so all stages of a
    // scenario are judged from the same starting point.
    config.initial_root = read_file(fixtures_->path() / scenario / "root.json");
    config.metadata_base_url = file_url(stage_dir(scenario, stage) / "metadata");
    config.targets_base_url = file_url(stage_dir(scenario, stage) / "targets");
    // Each load gets a new record, so urls and bytes describe the latest load and the target reads
    // made through it. A repository from an earlier load keeps writing to its own older record.
    wire_ = std::make_shared<Wire>();
    wire_->targets_base = config.targets_base_url;
    wire_->fail = fail_;
    // An empty announce_ leaves the default of Wire in place, which announces no size.
    if (announce_) wire_->announce = announce_;
    config.transport = std::make_unique<RecordingTransport>(wire_);
    config.enforce_expiration = enforce_expiration;
    config.limits = limits_;
    config.metadata_store = store_->path();
    auto loaded = load_async(std::move(config)).get();
    // From here on the transport remaps hash-named target URLs, so this must happen before the
    // caller reads a target.
    if (loaded) wire_->consistent = loaded->consistent_snapshot();
    return loaded;
  }

  // Maps each file name in the store to its bytes, so that two states can be compared as a whole.
  // Each entry has to be a readable file, so this does not suit a store in which a directory was
  // planted.
  std::map<std::string, std::string> store_files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(store_->path()))
      out[entry.path().filename().string()] = read_file(entry.path());
    return out;
  }

  // Flattens the failures of naming, opening and streaming a target into one message. The
  // collected bytes are returned only once the stream ends without an error, so content that fails
  // a length or hash check midway or at the end is dropped.
  static std::expected<std::string, std::string> read_all(const LoadedRepository& repo, const std::string& path) {
    auto name = TargetName::from_path(path);
    if (!name) return std::unexpected(name.error().message());
    auto stream = repo.read_target(*name);
    if (!stream) return std::unexpected(stream.error().message());
    // An unknown target is not an error for read_target: it succeeds and holds no stream. It
    // becomes an error here to give tests one failure path.
    if (!*stream) return std::unexpected(std::string("no such target"));
    std::string bytes;
    for (;;) {
      auto chunk = (**stream)->next();
      if (!chunk) return std::unexpected(chunk.error().display());
      if (!*chunk) return bytes;
      bytes += **chunk;
    }
  }

  static inline TempDir* fixtures_ = nullptr;
  static inline nlohmann::json manifest_;
  // A new empty directory makes the next load start from the scenario's root alone, with no older
  // versions to compare against.
  void reset_store() { store_ = std::make_unique<TempDir>(); }
  std::unique_ptr<TempDir> store_ = std::make_unique<TempDir>();
  std::shared_ptr<Wire> wire_;
  std::set<std::string> fail_;
  std::function<std::optional<std::uint64_t>(std::optional<std::uint64_t>)> announce_;
  Limits limits_;
};

TEST_F(TufRepositories, ValidRepositoriesLoadAndEveryTargetReads) {
  struct Case {
    std::string scenario;
    std::vector<std::string> stages;
    std::uint64_t root_version;
    bool consistent;
  };
  const Case cases[] = {
      {"plain", {"good"}, 1, false},
      {"consistent", {"v1", "v2"}, 1, true},
      {"schemes", {"good"}, 1, false},
      {"rotation", {"v1", "v3"}, 3, false},
      {"key-forms", {"good"}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    // Reset per scenario and not per stage: "v2" loads on top of what "v1" stored, as an update
    // would, and "v3" walks on from the root that "v1" left.
    reset_store();
    for (const auto& stage : c.stages) {
      SCOPED_TRACE(stage);
      auto repo = load(c.scenario, stage);
      ASSERT_TRUE(repo) << repo.error().message();
      EXPECT_EQ(repo->consistent_snapshot(), c.consistent);
      // The probe, timestamp, snapshot, targets, plus one per rotated root.
      const auto& urls = wire_->urls;
      EXPECT_TRUE(urls.back().ends_with(c.consistent ? fmt::format("/{}.targets.json", repo->snapshot().meta.at("targets.json").version)
                                                     : std::string("/targets.json")));
      ASSERT_FALSE(repo->targets().targets.empty());
      for (const auto& [path, target] : repo->targets().targets) {
        auto bytes = read_all(*repo, path);
        ASSERT_TRUE(bytes) << path << ": " << bytes.error();
        EXPECT_EQ(bytes->size(), target.length) << path;
      }
    }
    // The last stage is loaded again over its own stored metadata, which shows that equal versions
    // are not taken for a rollback.
    auto final_repo = load(c.scenario, c.stages.back());
    ASSERT_TRUE(final_repo);
    EXPECT_EQ(final_repo->root().version, c.root_version);
    // The store holds the newest root byte for byte as it was served, not a re-encoded form. For
    // "rotation" this is version 3, although the load began from the scenario's older root.
    EXPECT_EQ(store_files().at("root.json"), read_file(stage_dir(c.scenario, c.stages.back()) / "metadata/root.json"));
  }
}

TEST_F(TufRepositories, ConsistentSnapshotsNameMetadataAndTargetsByVersionAndHash) {
  auto repo = load("consistent", "v2");
  ASSERT_TRUE(repo) << repo.error().message();
  const auto base = file_url(stage_dir("consistent", "v2") / "metadata");
  // The trusted root has version 1, so the probe asks for 2.root.json, and its absence ends the
  // walk. The timestamp has no version in its name, because nothing read earlier could tell the
  // client which one to ask for.
  EXPECT_EQ(wire_->urls, (std::vector<std::string>{base + "2.root.json", base + "timestamp.json",
                                                   base + "2.snapshot.json", base + "2.targets.json"}));
  auto name = TargetName::from_path("dir/sub/file with space+plus.txt");
  ASSERT_TRUE(name);
  const auto sha = repo->find_target(*name)->hashes.at("sha256");
  // The hash goes in front of the whole target path, not in front of the file name. The space is
  // escaped as %20, while the plus and the slashes stay as they are.
  EXPECT_EQ(*repo->target_url(*name),
            file_url(stage_dir("consistent", "v2") / "targets") + sha + ".dir/sub/file%20with%20space+plus.txt");
  // This read works only through the remapping in RecordingTransport, since on disk the hash
  // stands before the file name.
  EXPECT_EQ(*read_all(*repo, "dir/sub/file with space+plus.txt"), "spaced\n");
  EXPECT_EQ(*read_all(*repo, "hello.txt"), "hello again\n");
}

TEST_F(TufRepositories, AttacksAreRefusedKeepingWhatVerifiedBeforeAndRepairRecovers) {
  struct Attack {
    std::string message;
    // The roles that verified before the refusal: stored from the attack.
    std::set<std::string> kept;
  };
  const std::set<std::string> none, ts = {"timestamp.json"}, ts_snap = {"timestamp.json", "snapshot.json"};
  // Each entry pairs a part of the expected message with the files that the refused load may still
  // replace. Where a rollback is noticed decides what is kept: an older snapshot is already
  // visible in the timestamp, so not even that is stored, while an older targets version shows
  // only in the snapshot, after the new timestamp was stored.
  const std::map<std::string, Attack> attacks = {
      {"bad-signature", {"timestamp.json: 0 of 1 required signatures of role timestamp", none}},
      {"below-threshold", {"targets.json: 1 of 2 required signatures of role targets", ts_snap}},
      {"repeated-signature", {"targets.json: repeated signature by key", ts_snap}},
      {"key-under-two-ids",
       {"targets.json: 1 of 2 required signatures of role targets", {"root.json", "timestamp.json", "snapshot.json"}}},
      {"root-signed-by-new-only", {"2.root.json: 0 of 1 required signatures of role root of the trusted root", none}},
      {"root-signed-by-old-only", {"2.root.json: 0 of 1 required signatures of role root of the new root", none}},
      {"root-version-skip", {"2.root.json: carries version 3", none}},
      {"rollback-timestamp", {"timestamp.json: version 1 is older than the trusted version 2 (rollback)", none}},
      {"rollback-snapshot", {"names snapshot version 1, older than the trusted snapshot version 2 (rollback)", none}},
      {"rollback-targets", {"snapshot.json: lists targets.json version 1, older than the trusted version 2 (rollback)", ts}},
      {"freeze-timestamp", {"timestamp.json: expired at", none}},
      {"freeze-snapshot", {"snapshot.json: expired at", ts}},
      {"freeze-targets", {"targets.json: expired at", ts_snap}},
      {"freeze-root", {"root.json: expired at", {"root.json"}}},
      {"mix-and-match-snapshot", {"snapshot.json: version 3 does not match the version 4 named by timestamp", ts}},
      {"mix-and-match-targets", {"targets.json: version 2 does not match the version 3 named by snapshot", ts_snap}},
      {"snapshot-hash", {"snapshot.json: sha256 hash does not match timestamp", ts}},
      {"snapshot-length", {"snapshot.json: exceeds the size limit of", ts}},
      {"endless-timestamp", {"timestamp.json: exceeds the size limit of 1048576 bytes", none}},
      {"endless-targets", {"targets.json: exceeds the size limit of 10485760 bytes", ts_snap}},
  };
  for (const auto& [scenario, attack] : attacks) {
    SCOPED_TRACE(scenario);
    reset_store();
    auto good = load(scenario, "good");
    ASSERT_TRUE(good) << good.error().message();
    // The trusted state before the attack; files outside attack.kept must still equal it
    // afterwards.
    const auto before = store_files();

    // Uses the same store as the good load. Without it the rollback cases would have no trusted
    // version to fall behind.
    auto refused = load(scenario, "attack");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find(attack.message), std::string::npos) << refused.error().message();
    // The bound is the largest limit in the table, 10485760 bytes, plus one chunk, because a chunk
    // has to be pulled before its size can be counted.
    for (const auto& [url, count] : wire_->bytes)  // the endless data stopped at the limit
      EXPECT_LE(count, 10 * 1024 * 1024 + FileTransport::chunk_size) << url;
    const auto after = store_files();
    // With the counts equal and each name looked up in one of the two sources below, a refused
    // load can neither add a file to the store nor lose one.
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : after) {
      SCOPED_TRACE(name);
      if (attack.kept.contains(name))
        EXPECT_EQ(bytes, read_file(stage_dir(scenario, "attack") / "metadata" / name));
      else
        EXPECT_EQ(bytes, before.at(name));
    }
    if (attack.kept.contains("timestamp.json")) {
      // The timestamp that the attack stage superseded cannot be replayed.
      auto replayed = load(scenario, "good");
      ASSERT_FALSE(replayed);
      EXPECT_NE(replayed.error().message().find("timestamp.json: version"), std::string::npos)
          << replayed.error().message();
      // Refusing the replay leaves the store as the attack left it, down to the byte.
      EXPECT_EQ(store_files(), after);
    }

    // Loads on top of whatever the attack left behind, so the roles it managed to store must not
    // block the way forward.
    auto repaired = load(scenario, "repaired");
    ASSERT_TRUE(repaired) << repaired.error().message();
    EXPECT_GT(repaired->timestamp().version, good->timestamp().version);
    EXPECT_EQ(*read_all(*repaired, "hello.txt"), "hello, world\n");
  }
}

TEST_F(TufRepositories, EndlessTimestampIsStoppedWhileReading) {
  ASSERT_TRUE(load("endless-timestamp", "good"));
  ASSERT_FALSE(load("endless-timestamp", "attack"));
  const auto url = file_url(stage_dir("endless-timestamp", "attack") / "metadata") + "timestamp.json";
  // The timestamp has its own limit of 1 MiB, tighter than the general bound in the test above;
  // one chunk more may be pulled before the excess is seen.
  EXPECT_LE(wire_->bytes.at(url), 1024 * 1024 + FileTransport::chunk_size);
  EXPECT_EQ(wire_->urls.back(), url);  // nothing fetched after the refusal
}

TEST_F(TufRepositories, AnnouncedBodySizesChangeNoLoadAndNoRefusal) {
  // Each scenario and stage gives the same outcome, and the same bytes
  // pulled, whatever size the transport announces: none, the true one, a
  // wrong one, or one far past every limit.
  using Announce = std::function<std::optional<std::uint64_t>(std::optional<std::uint64_t>)>;
  // The functions turn the file's own size into the announced one: a size of 21 becomes 21, 20,
  // 22, 0 or 2^60. A client that reserved memory by the last, or stopped reading at the smaller
  // ones, would give a different outcome.
  const std::map<std::string, Announce> announcements = {
      {"the file's size", [](std::optional<std::uint64_t> size) { return size; }},
      {"one byte less", [](std::optional<std::uint64_t> size) { return size ? *size - 1 : 0; }},
      {"one byte more", [](std::optional<std::uint64_t> size) { return size ? *size + 1 : 1; }},
      {"nothing", [](std::optional<std::uint64_t>) { return std::uint64_t{0}; }},
      {"past every limit", [](std::optional<std::uint64_t>) { return std::uint64_t{1} << 60; }},
  };
  // One load that succeeds and three that run into a size limit, where trusting the announcement
  // would be most likely to change the result.
  const std::vector<std::pair<std::string, std::string>> loads = {
      {"plain", "good"}, {"endless-timestamp", "attack"}, {"snapshot-length", "attack"}, {"endless-targets", "attack"}};
  for (const auto& [scenario, stage] : loads) {
    SCOPED_TRACE(scenario + "/" + stage);
    // Writes all that can be observed of a load into one string: the result or message, the bytes
    // pulled per URL and the sizes stored. Comparing strings then covers all of it, and both maps
    // iterate in sorted order, so equal outcomes give equal text.
    auto outcome = [&](const std::string& as) {
      reset_store();
      // An attack stage needs the good stage's metadata in the store first. The byte counts of
      // this first load do not reach the text, since the second load starts a new Wire.
      if (stage != "good") {
        auto good = load(scenario, "good");
        EXPECT_TRUE(good) << as << ": " << good.error().message();
      }
      auto loaded = load(scenario, stage);
      std::string text = loaded ? "loaded " + std::to_string(loaded->targets().targets.size()) + " targets"
                                : loaded.error().message();
      if (loaded) text += ", hello.txt: " + read_all(*loaded, "hello.txt").value_or("unreadable");
      for (const auto& [url, count] : wire_->bytes) text += fmt::format("\n{} {}", url, count);
      for (const auto& [name, bytes] : store_files()) text += fmt::format("\n{} stored, {} bytes", name, bytes.size());
      return text;
    };
    announce_ = nullptr;
    // The baseline is taken with no size announced at all, which differs from announcing 0.
    const std::string unannounced = outcome("unannounced");
    for (const auto& [as, announce] : announcements) {
      announce_ = announce;
      EXPECT_EQ(outcome(as), unannounced) << as;
    }
  }
  announce_ = nullptr;
}

TEST_F(TufRepositories, TargetReadsRefuseWrongHashesAndLengths) {
  // The metadata of this stage verifies, so the load succeeds; only target files were changed, and
  // that comes to light when they are read.
  auto repo = load("plain", "tampered");
  ASSERT_TRUE(repo) << repo.error().message();
  // One case per check: content that fails its hash, a file that is too long, and one that is too
  // short, with 2 bytes where the 7 of "spaced\n" were signed.
  const std::pair<const char*, const char*> cases[] = {
      {"hello.txt", "target sha256 hash does not match the signed hash"},
      {"catalog/stable.json", "target is longer than its signed length of 21 bytes"},
      {"dir/sub/file with space+plus.txt", "target length 2 does not match the signed length 7"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    auto bytes = read_all(*repo, path);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().find(message), std::string::npos) << bytes.error();
  }
  const auto url = file_url(stage_dir("plain", "tampered") / "targets") + "catalog/stable.json";
  // The file that is too long is given up within its first chunk, without reading on to the end.
  EXPECT_LE(wire_->bytes.at(url), FileTransport::chunk_size);
  // A target of length zero is valid and reads as empty content, unlike the absent one below,
  // which has no stream at all.
  EXPECT_EQ(*read_all(*repo, "empty.bin"), "");
  auto absent = TargetName::from_path("missing.txt");
  ASSERT_TRUE(absent);
  auto none = repo->read_target(*absent);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(TufRepositories, OnlyAMissingRootEndsTheProbe) {
  // The suffix starts with a slash, so it matches that whole file name and nothing that merely
  // ends in the same letters.
  fail_ = {"/2.root.json"};
  auto refused = load("plain", "good");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("2.root.json: failed to fetch"), std::string::npos);
  EXPECT_NE(refused.error().message().find("503 Service Unavailable"), std::string::npos);
  // The load stops at the probe. Taking a server error for "no newer root" would let a repository
  // hide a root rotation by failing that one request.
  EXPECT_EQ(wire_->urls.size(), 1u);
  fail_.clear();
  auto repo = load("plain", "good");
  ASSERT_TRUE(repo) << repo.error().message();
  // The probe, which now finds no file, followed by timestamp, snapshot and targets.
  EXPECT_EQ(wire_->urls.size(), 4u);
}

TEST_F(TufRepositories, StoreKeepsRollbackProtectionAndRemovesLeftovers) {
  ASSERT_TRUE(load("rollback-timestamp", "good"));
  // A write killed before its rename leaves its temporary file: the next load
  // removes it without reading it; names that are no temporary file stay.
  zoq::testing::write_file(store_->path() / ".tmpK1ll3d", "{}");
  zoq::testing::write_file(store_->path() / ".tmp-notes", "kept");
  // The refusal is judged against the version 2 timestamp stored by the first load; the leftover
  // files must not disturb that comparison.
  auto refused = load("rollback-timestamp", "attack");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("(rollback)"), std::string::npos);
  EXPECT_FALSE(fs::exists(store_->path() / ".tmpK1ll3d"));
  EXPECT_TRUE(fs::exists(store_->path() / ".tmp-notes"));
  // A stored timestamp that no longer verifies counts as absent.
  zoq::testing::write_file(store_->path() / "timestamp.json", "not json");
  // The stage refused above now loads, because its version 1 has no readable stored timestamp to
  // be compared with.
  EXPECT_TRUE(load("rollback-timestamp", "attack"));
  // A damaged stored root is an error until the store is repaired.
  zoq::testing::write_file(store_->path() / "root.json", "{}");
  // Unlike the timestamp, a stored root that does not verify is not skipped in favour of the
  // initial root: falling back would silently return to older keys.
  auto broken = load("rollback-timestamp", "good");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("stored root.json"), std::string::npos);
}

TEST_F(TufRepositories, AStoreWriteThatFailsFailsTheLoadAndKeepsTheWritesBeforeIt) {
  // A directory where a role's file belongs refuses its rename; the roles
  // before it are stored, nothing after it, and no temporary file stays.
  const std::vector<std::string> order = {"root.json", "timestamp.json", "snapshot.json", "targets.json"};
  for (std::size_t blocked = 0; blocked < order.size(); ++blocked) {
    SCOPED_TRACE(order[blocked]);
    reset_store();
    // A file cannot be renamed over a directory, which yields EISDIR. This makes one chosen write
    // fail while the rest of the store stays writable.
    fs::create_directory(store_->path() / order[blocked]);
    auto refused = load("plain", "good");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "metadata store: cannot write " + (store_->path() / order[blocked]).string() + ": " + os_error_text(EISDIR));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(store_->path())) names.insert(entry.path().filename().string());
    // The range includes the blocked directory itself, hence the + 1. With snapshot.json blocked
    // (index 2) the names are root.json, timestamp.json and the snapshot.json directory;
    // targets.json or a temporary file would make the sets differ.
    EXPECT_EQ(names, std::set<std::string>(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(blocked) + 1));
    // The stored root has to match the root the load was configured with, whereas the later roles
    // have to match what the stage served.
    for (std::size_t i = 0; i < blocked; ++i)
      EXPECT_EQ(read_file(store_->path() / order[i]), read_file(i == 0 ? fixtures_->path() / "plain" / "root.json"
                                                      : stage_dir("plain", "good") / "metadata" / order[i]));
  }
}

TEST_F(TufRepositories, ExpiryIsEnforcedUnlessSwitchedOff) {
  ASSERT_FALSE(load("freeze-targets", "attack"));
  // The refused load has already stored the timestamp and the snapshot. Clearing them makes the
  // second load differ from the first only in the expiry switch.
  reset_store();
  EXPECT_TRUE(load("freeze-targets", "attack", false));
}

TEST_F(TufRepositories, RootWalkStopsAtTheRotationCapWithTheNewestVerifiedRoot) {
  // Allows a single step from the trusted root, so version 2 is reached and version 3 is not.
  limits_.max_root_rotations = 1;
  auto refused = load("rotation", "v3");
  ASSERT_FALSE(refused);
  // Root 2 was verified and kept; root 3, which names the new timestamp key,
  // was never probed, so the new timestamp is not trusted.
  EXPECT_NE(refused.error().message().find("timestamp.json: 0 of 1 required signatures"), std::string::npos)
      << refused.error().message();
  // The root from the capped walk stays stored even though the load failed later, at the
  // timestamp.
  EXPECT_EQ(read_file(store_->path() / "root.json"), read_file(stage_dir("rotation", "v3") / "metadata/2.root.json"));
  limits_ = Limits{};
  // Continues from the stored root 2 with the default limits, so the rest of the rotation is
  // completed by a later load and not lost.
  auto repo = load("rotation", "v3");
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->root().version, 3u);
}

TEST(TufTargetName, RefusesPathsTheWorkflowCannotName) {
  // Dots are refused only as a whole path component, so ".hidden" and "a..b" are fine while
  // "a/./b" and ".." are not.
  for (const char* ok : {"a", "a/b.txt", "catalog/stable.json", "dir/with space/+x", ".hidden", "a..b"})
    EXPECT_TRUE(TargetName::from_path(ok)) << ok;
  // Views are used in place of C strings because the last case contains a NUL: with its length
  // given as 3 the whole name arrives, where a plain pointer would end after "a" and pass as a
  // valid name.
  for (std::string_view bad : {std::string_view(""), std::string_view("/a"), std::string_view("a//b"),
                               std::string_view("a/./b"), std::string_view("a/../b"), std::string_view(".."),
                               std::string_view("a/"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(TargetName::from_path(bad)) << bad;
}

}  // namespace
}  // namespace zoq::distribution::tuf
