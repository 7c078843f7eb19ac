// The repository, release and archive cache commands through the real
// dispatcher, over a release signed by the TUF peer and served by a real
// HTTPS server on loopback (and as a local mirror).
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "point_pause.hpp"
#include "fake_app.hpp"
#include "recorded_channels.hpp"
#include "commands/install_command.hpp"
#include "lifecycle/distribution_cancel_state.hpp"
#include "zoq/base/console_interrupt.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/core/install/installation_journal.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/install/download_intent.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/distribution/release/release_catalog.hpp"
#include "zoq/distribution/release/release_manifest.hpp"
#include "zoq/distribution/repository/trust_root.hpp"
#include "zoq/storage/download_queries.hpp"
#include "zoq/storage/settings_queries.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;
namespace fs = std::filesystem;

// Tests compare the whole error text with this. Error 11 is EAGAIN on Linux, the answer of a lock
// attempt that does not wait, so a busy trust root shows up as an immediate failure and not as a
// hang.
const std::string kInUse =
    "invalid distribution metadata: trusted provider state is in use: Resource temporarily unavailable (os error 11)";
const std::string kRootChanged =
    "The provisioned trust root changed. Review the publisher and save the repository again.";

// What is costly to make and the same for the whole suite: the unsigned release under source and
// the signed mirror built from it. Both live inside dir, which is declared first and so destroyed
// last.
struct SignedRelease {
  zoq::testing::TempDir dir;
  zoq::testing::EngineRelease release;
  zoq::testing::SignedMirror signed_;
};
// Stays null when the TUF peer is missing, and SetUp then skips each test. Tests read the release
// and the mirror but change nothing in them; what they do alter is their own copy of the root
// file.
std::unique_ptr<SignedRelease> shared_release;

class DistributionCommands : public CommandFixture {
 protected:
  // Builds the signed release once. The check for an existing one matters because GoogleTest calls
  // this again on each repeated run of the suite, where the first result can serve again.
  static void SetUpTestSuite() {
    if (shared_release || !fs::exists(zoq::testing::tuf_peer_directory() / "node_modules/@tufjs/models")) return;
    shared_release = std::make_unique<SignedRelease>();
    shared_release->release = zoq::testing::write_engine_release(shared_release->dir / "source");
    // Signing reads the source directory, so the release has to be written there first.
    shared_release->signed_ =
        zoq::testing::sign_engine_release(shared_release->dir / "signed", shared_release->dir / "source");
  }

  // Gives each test a fresh server and its own copy of the trusted root. GTEST_SKIP returns from
  // here and GoogleTest then leaves the test body out, so the bodies may use shared_release
  // without a null check.
  void SetUp() override {
    if (!shared_release) GTEST_SKIP() << "the TUF peer is not installed";
    server_ = std::make_unique<zoq::testing::HttpsServer>(shared_release->signed_.mirror);
    // The client has to accept the loopback server's certificate, so it gets the server's own CA
    // file before any command opens the https source.
    application_->https_client.ca_file = server_->ca_file();
    // The copy lets a test append to or replace the root file without spoiling the signed release
    // for the tests that follow.
    fs::copy_file(shared_release->signed_.trusted_root, root_);
    states_.set_app(app_);
    states_.set_distribution_state(cancel_);
    ASSERT_TRUE(lifecycle_->set_preferences(false, true));
  }

  // A call with a progress channel whose frames `channels` records.
  RecordedAnswer call_with_progress(const std::string& name, json payload, std::shared_ptr<RecordedChannels> channels) {
    payload["progress"] = {{"__zoq_channel", 1}};
    // Answers are found by count: with n already logged, the call waits for n + 1 and takes the
    // last one. This holds as long as no other call answers in the meantime; tests with two calls
    // in flight search by tag or fix the order with a pause.
    const std::size_t before = log_->snapshot().size();
    EXPECT_TRUE(dispatcher_.dispatch_command(make_request(name, std::move(payload), log_, {}, std::move(channels))));
    return log_->wait_for(before + 1).back();
  }
  // Arguments of an installation that would succeed, each of which a case can spoil. An empty sha
  // stands for the release's real digest, so an empty digest cannot be tested through this helper.
  // The default budget is 1 << 30, or 1073741824 bytes.
  json install_args(json components, std::uint64_t budget = 1u << 30, std::string sha = {}) const {
    return named(https(), {{"release", "zoq-1.2.3"},
                           {"expectedSha256", sha.empty() ? release_sha() : sha},
                           {"components", std::move(components)},
                           {"maximumInstalledBytes", budget}});
  }
  // The record inside a download_enqueue call. Its keys are snake_case and its repository is plain
  // text with an https flag, unlike the camelCase arguments and the tagged source object that
  // named() builds for the other commands.
  json request(json components) const {
    return {{"repository", server_->base_url()}, {"https", true}, {"trusted_root", root_.string()},
            {"channel", "stable"}, {"release", "zoq-1.2.3"}, {"components", std::move(components)}};
  }
  fs::path cache() const { return distribution::archive_cache_directory(application_->paths.data); }

  const zoq::testing::EngineRelease& release() const { return shared_release->release; }
  json https() const { return {{"kind", "https"}, {"url", server_->base_url()}}; }
  json mirror() const { return {{"kind", "local"}, {"path", shared_release->signed_.mirror.string()}}; }
  // Adds the source and this test's root to extra, overwriting those two keys if present. The
  // channel is filled in as stable only when extra lacks one, which is how a case asks for
  // nightly.
  json named(json source, json extra = json::object()) const {
    extra["repository"] = std::move(source);
    extra["trustedRoot"] = root_.string();
    if (!extra.contains("channel")) extra["channel"] = "stable";
    return extra;
  }
  json release_args(json source) const { return named(std::move(source), {{"release", "zoq-1.2.3"}}); }
  json plan_args(json source, std::string sha, json components) const {
    return named(std::move(source),
                 {{"release", "zoq-1.2.3"}, {"expectedSha256", std::move(sha)}, {"components", std::move(components)}});
  }
  // The digest of the signed release manifest. Callers send it back as expectedSha256, to show
  // that the release they chose is still the one in the catalog.
  std::string release_sha() const { return release().release_target.sha256; }
  // Archives trickle in 64-byte chunks, so a cancel or an interrupt lands mid-transfer.
  void slow_archives() {
    // With one 64-byte chunk per interval, an archive of 6400 bytes would need 100 intervals. The
    // reply stays scripted until clear_scripts, which the resuming tests call before their second
    // run.
    zoq::testing::ScriptedReply slow;
    slow.throttle_chunk = 64;
    slow.throttle_interval = 0.05;
    server_->script("/targets/archives/", slow, true);
  }

  std::unique_ptr<zoq::testing::HttpsServer> server_;
  // Initialised from the base fixture's dir_, which exists before any member of this class.
  fs::path root_ = dir_ / "root.json";
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  // Shared with the command states, so a test can take or cancel the installation slot itself and
  // see how the commands react.
  std::shared_ptr<DistributionCancelState> cancel_ = std::make_shared<DistributionCancelState>();
};

// Each row breaks one thing in an otherwise readable call. The paths /m and /r need not exist,
// because the expected reason comes from reading the arguments, before anything is opened.
TEST_F(DistributionCommands, ArgumentRecordsAreRefusedByTheShellWithTheReadersReason) {
  // For example, args("action", "cache_policy", "missing field `bytes`") gives: invalid args
  // `action` for command `cache_policy`: missing field `bytes`.
  const auto args = [](std::string key, std::string command, std::string reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
  };
  const json source = {{"kind", "local"}, {"path", "/m"}};
  // Takes the record by value, so the shared valid record stays whole for the rows after it.
  const auto with = [](json record, std::string key, json value) {
    record[key] = std::move(value);
    return record;
  };
  const auto without = [](json record, std::string key) {
    record.erase(key);
    return record;
  };
  // A complete request. Each row that uses it removes, adds or retypes a single key, so the reason
  // in the answer can have just one cause.
  const json download = {{"repository", "/m"}, {"https", false}, {"trusted_root", "/r"},
                         {"channel", "stable"}, {"release", "zoq-1.2.3"}, {"components", json::array()}};
  // Carries a progress channel as well, so that the profile added by a row is the one argument
  // that cannot be read.
  const json install = {{"repository", source}, {"trustedRoot", "/r"}, {"channel", "stable"}, {"release", "r"},
                        {"expectedSha256", "s"}, {"components", {"runtime"}}, {"maximumInstalledBytes", 1},
                        {"progress", {{"__zoq_channel", 1}}}};
  // The expected text is the full refusal, including the order in which the accepted variants or
  // fields are listed. Channel and kind names are matched by exact case, hence the rows for Stable
  // and HTTPS.
  struct Case {
    std::string command;
    json payload;
    std::string expected;
  } cases[] = {
      {"distribution_catalog", {{"repository", source}, {"channel", "stable"}},
       args("trustedRoot", "distribution_catalog", "command distribution_catalog missing required key trustedRoot")},
      {"distribution_catalog", {{"repository", nullptr}, {"trustedRoot", "/r"}, {"channel", "stable"}},
       args("repository", "distribution_catalog", "invalid type: null, expected struct RepositorySource")},
      {"distribution_catalog", {{"repository", "https://x/"}, {"trustedRoot", "/r"}, {"channel", "stable"}},
       args("repository", "distribution_catalog", "invalid type: string \"https://x/\", expected struct RepositorySource")},
      {"distribution_catalog", {{"repository", {{"kind", "HTTPS"}, {"url", "u"}}}, {"trustedRoot", "/r"}, {"channel", "stable"}},
       args("repository", "distribution_catalog", "unknown variant `HTTPS`, expected `local` or `https`")},
      {"distribution_catalog", {{"repository", {{"kind", "local"}}}, {"trustedRoot", "/r"}, {"channel", "stable"}},
       args("repository", "distribution_catalog", "missing field `path`")},
      {"distribution_catalog", {{"repository", {{"kind", "local"}, {"path", "/m"}, {"url", "u"}}}, {"trustedRoot", "/r"}, {"channel", "stable"}},
       args("repository", "distribution_catalog", "unknown field `url`, expected `path`")},
      {"distribution_catalog", {{"repository", source}, {"trustedRoot", "/r"}, {"channel", "Stable"}},
       args("channel", "distribution_catalog",
            "unknown variant `Stable`, expected one of `stable`, `preview`, `candidate`, `nightly`")},
      {"distribution_catalog", {{"repository", source}, {"trustedRoot", "/r"}, {"channel", "beta"}},
       args("channel", "distribution_catalog",
            "unknown variant `beta`, expected one of `stable`, `preview`, `candidate`, `nightly`")},
      {"set_repository_preferences",
       {{"preferences", {{"source", source}, {"trusted_root", "/r"}, {"channel", "stable"}, {"root_identity", "ab"}}}},
       args("preferences", "set_repository_preferences",
            "unknown field `root_identity`, expected one of `source`, `trusted_root`, `channel`")},
      {"set_repository_preferences", {{"preferences", {{"source", source}, {"channel", "stable"}}}},
       args("preferences", "set_repository_preferences", "missing field `trusted_root`")},
      {"set_repository_preferences", {{"preferences", {{"source", source}, {"trusted_root", 1}, {"channel", "stable"}}}},
       args("preferences", "set_repository_preferences", "invalid type: integer `1`, expected path string")},
      {"maintenance_updates", {{"id", 1}, {"source", {{"repository", source}, {"trusted_root", "/r"}}}},
       args("source", "maintenance_updates", "missing field `channel`")},
      {"cache_policy", {{"action", {{"kind", "trim"}}}}, args("action", "cache_policy", "missing field `bytes`")},
      {"cache_policy", {{"action", {{"kind", "set_quota"}, {"bytes", -1}}}},
       args("action", "cache_policy", "invalid value: integer `-1`, expected u64")},
      {"cache_policy", {{"action", {{"kind", "set_quota"}, {"bytes", 1.5}}}},
       args("action", "cache_policy", "invalid type: floating point `1.5`, expected u64")},
      {"cache_policy", {{"action", {{"kind", "shrink"}}}},
       args("action", "cache_policy", "unknown variant `shrink`, expected one of `set_quota`, `clear_quota`, `trim`")},
      {"cache_policy", {{"action", {{"bytes", 1}}}}, args("action", "cache_policy", "missing field `kind`")},
      {"download_enqueue", {{"request", without(download, "channel")}, {"expectedSha256", "s"}},
       args("request", "download_enqueue", "missing field `channel`")},
      {"download_enqueue", {{"request", with(download, "mirror", true)}, {"expectedSha256", "s"}},
       args("request", "download_enqueue", "unknown field `mirror`, expected one of `repository`, `https`, `trusted_root`, `channel`, `release`, `components`")},
      {"download_enqueue", {{"request", with(download, "https", "yes")}, {"expectedSha256", "s"}},
       args("request", "download_enqueue", "invalid type: string \"yes\", expected a boolean")},
      {"download_enqueue", {{"request", with(download, "components", "runtime")}, {"expectedSha256", "s"}},
       args("request", "download_enqueue", "invalid type: string \"runtime\", expected a sequence")},
      {"distribution_install", with(install, "profile", json::array({"p"})),
       args("profile", "distribution_install", "invalid length 1, expected struct ApprovedProfile with 2 elements")},
      {"distribution_install", with(install, "profile", {{"id", 1}, {"fingerprint", "f"}}),
       args("profile", "distribution_install", "invalid type: integer `1`, expected a string")},
      {"distribution_install", with(install, "profile", {{"id", "p"}}),
       args("profile", "distribution_install", "missing field `fingerprint`")},
  };
  for (const Case& c : cases) {
    const RecordedAnswer answer = call(c.command, c.payload);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.payload;
    // A refusal by the shell is a bare JSON string, not an object with a code and a message.
    // Dumping the expected text adds the same quotes and escapes that the raw answer has.
    EXPECT_EQ(answer.json, json(c.expected).dump()) << c.payload;
  }
  // A source record drops keys it does not know; its repository is then opened.
  const json extra = {{"repository", source}, {"trusted_root", (dir_ / "absent.json").string()}, {"channel", "stable"},
                      {"root_identity", "ab"}};
  // The complaint about the root file shows that the unknown root_identity key was passed over and
  // the call went on to open absent.json. The same key in set_repository_preferences is refused in
  // the table above.
  EXPECT_EQ(failure("maintenance_updates", {{"id", 1}, {"source", extra}}),  // read, not refused
            error("metadata", "invalid distribution metadata: trusted root must be a regular file"));
  // Here the root file exists and the mirror directory does not, so not_found is about the
  // repository path.
  EXPECT_EQ(failure("distribution_catalog", named({{"kind", "local"}, {"path", (dir_ / "absent").string()}}))["code"],
            "not_found");
}

// A record nested deeper than any reader follows is refused in the stored
// reader's words, whatever its depth, and the back end answers on.
TEST_F(DistributionCommands, ARequestNestedTooDeepIsRefusedAndTheBackEndAnswersOn) {
  const std::string prefix = "invalid args `request` for command `download_enqueue`: ";
  // The request's own object counts as one level. With 127 arrays the depth is 128, which is still
  // read and then fails on its type; with 128 arrays it is 129 and the limit answers first. 20000
  // shows that far deeper input gets the same words.
  const struct {
    std::size_t levels;  // below the request's own object
    std::string reason;
  } cases[] = {{127, "invalid type: sequence, expected a string"},
               {128, "recursion limit exceeded"},
               {20000, "recursion limit exceeded"}};
  for (const auto& c : cases) {
    json request = {{"repository", "/m"}, {"https", false}, {"trusted_root", "/r"},
                    {"channel", "stable"}, {"release", "zoq-1.2.3"}};
    // Three levels would give [[[]]]. Parsing text builds the value without recursion in the test
    // itself, which matters at 20000 levels.
    request["components"] = json::parse(std::string(c.levels, '[') + std::string(c.levels, ']'));
    json payload = json::object();
    // Moved and not copied, since copying a json value recurses once per level. The failure
    // messages below print the level count for a similar reason: dumping the payload recurses too.
    payload["request"] = std::move(request);
    payload["expectedSha256"] = "s";
    const RecordedAnswer answer = call("download_enqueue", std::move(payload));
    EXPECT_FALSE(answer.ok) << c.levels;
    EXPECT_EQ(answer.json, json(prefix + c.reason).dump()) << c.levels;
    // An ordinary command straight after the refusal shows that the back end still works. The
    // answer is null because this test saves no repository.
    EXPECT_TRUE(ok("repository_preferences").is_null()) << c.levels;
  }
}

// Follows one saved choice through its life: none, saved, kept after a failed save, refused once
// its root file changes, saved again and cleared. The order matters, since each step starts from
// what the one before left stored.
TEST_F(DistributionCommands, SavedRepositoryIsCanonicalCheckedAndIdentityBound) {
  EXPECT_TRUE(ok("repository_preferences").is_null());
  // Leaving the argument out and passing null are both accepted and both mean that no repository
  // is saved.
  EXPECT_TRUE(ok("set_repository_preferences").is_null());
  EXPECT_TRUE(ok("set_repository_preferences", {{"preferences", nullptr}}).is_null());

  // A relative spelling of the mirror and the root is saved canonical.
  fs::create_directories(dir_ / "work");
  const fs::path mirror_dir = shared_release->signed_.mirror;
  // Gives the mirror path followed by /./metadata/../ which names the same directory. The saved
  // path must have lost the dots and the trailing separator.
  const std::string spelled = (mirror_dir / "." / "metadata" / "..").string() + "/";
  const json saved = ok("set_repository_preferences",
                        {{"preferences",
                          {{"source", {{"kind", "local"}, {"path", spelled}}},
                           {"trusted_root", (dir_ / "work" / ".." / "root.json").string()},
                           {"channel", "preview"}}}});
  const std::string identity =
      distribution::repository::root_identity(zoq::testing::read_file(root_));
  // Parsing the expected text and dumping it again sorts its keys, so the comparison does not
  // depend on the order they are written in here. The root_identity is added by the command from
  // the file's bytes; the caller did not send it.
  EXPECT_EQ(saved.dump(), json::parse(R"({"source":{"kind":"local","path":")" + fs::canonical(mirror_dir).string() +
                                      R"("},"trusted_root":")" + fs::canonical(root_).string() +
                                      R"(","channel":"preview","root_identity":")" + identity + R"("})")
                              .dump());
  EXPECT_EQ(ok("repository_preferences"), saved);

  // A save that cannot be checked keeps the earlier choice.
  json missing = {{"source", https()}, {"trusted_root", (dir_ / "absent.json").string()}, {"channel", "stable"}};
  // The new choice names another source and a root that does not exist. Reading the root fails
  // before anything is stored, so the local mirror stays saved.
  EXPECT_EQ(failure("set_repository_preferences", {{"preferences", missing}}),
            error("not_found", "No such file or directory (os error 2)"));
  EXPECT_EQ(ok("repository_preferences"), saved);

  // The saved pair, spelled with a trailing separator, is identity-checked.
  const json canonical_local = {{"kind", "local"}, {"path", fs::canonical(mirror_dir).string() + "/"}};
  // The channel is stable while preview was saved. The identity check still applies, so it is the
  // source and the root that decide whether a call means the saved repository.
  const json saved_pair = {{"repository", canonical_local},
                           {"trustedRoot", saved["trusted_root"]},
                           {"channel", "stable"}};
  EXPECT_EQ(ok("distribution_catalog", saved_pair)["channel"], "stable");
  // One newline changes the identity, which is taken over the file's bytes, but leaves the JSON
  // valid. The https call below can therefore still open with this file, while the saved pair is
  // refused.
  zoq::testing::write_file(root_, zoq::testing::read_file(root_) + "\n");
  EXPECT_EQ(failure("distribution_catalog", saved_pair), error("invalid_input", kRootChanged));
  // Any other pair opens as passed: the new root file is read as itself.
  EXPECT_EQ(ok("distribution_catalog", named(https()))["releases"].size(), 1u);

  // Saving again with the changed root takes its new identity.
  json again = {{"source", https()}, {"trusted_root", root_.string()}, {"channel", "stable"}};
  // Replaces the source as well: the https pair is now the saved one, and the catalog call below
  // passes the identity check against the new file.
  const json resaved = ok("set_repository_preferences", {{"preferences", again}});
  EXPECT_EQ(resaved["source"], https());
  EXPECT_NE(resaved["root_identity"], identity);
  EXPECT_EQ(ok("distribution_catalog", named(https()))["channel"], "stable");

  EXPECT_TRUE(ok("set_repository_preferences", {{"preferences", nullptr}}).is_null());
  EXPECT_TRUE(ok("repository_preferences").is_null());
}

TEST_F(DistributionCommands, SavedTextThatDoesNotParseFailsEveryNamedRepository) {
  // Written straight to the database, because the command would refuse to store a record without
  // its fields.
  ASSERT_TRUE(storage::storage_write_distribution_preferences(application_->pool, std::string("{}")));
  EXPECT_EQ(failure("repository_preferences"), error("metadata", "distribution JSON: missing field `source` at line 1 column 2"));
  // The arguments of this call are fine in themselves. It fails because the stored text has to be
  // read to tell whether they name the saved repository, and an unreadable record is not taken for
  // an absent one.
  EXPECT_EQ(failure("distribution_catalog", named(https()))["code"], "metadata");
  // Saving again repairs it.
  EXPECT_EQ(ok("set_repository_preferences",
               {{"preferences", {{"source", https()}, {"trusted_root", root_.string()}, {"channel", "stable"}}}})["source"],
            https());
}

TEST_F(DistributionCommands, CatalogReleaseAndPlanAnswerTheVerifiedDocuments) {
  // Both transports must give the same documents, so one set of expectations serves the server and
  // the directory.
  for (const json& source : {https(), mirror()}) {
    SCOPED_TRACE(source.dump());
    const json catalog = ok("distribution_catalog", named(source));
    // The serialized catalog is parsed and dumped again to bring its keys into the same sorted
    // order as the answer's.
    EXPECT_EQ(catalog.dump(), json::parse(distribution::serialize_catalog(release().catalog)).dump());

    const json detail = ok("distribution_release", release_args(source));
    EXPECT_EQ(detail["manifest"].dump(), json::parse(distribution::serialize_release_manifest(release().manifest)).dump());
    // Profiles are answered beside the manifest and not inside it. This release has none, which
    // gives an empty list and not null.
    EXPECT_FALSE(detail["manifest"].contains("profiles"));
    EXPECT_EQ(detail["sha256"], catalog["releases"][0]["manifest"]["sha256"]);
    EXPECT_EQ(detail["profiles"], json::array());

    // Asks for samples alone; the plan adds runtime, which samples needs, and puts it first.
    const json plan = ok("distribution_plan", plan_args(source, detail["sha256"], {"samples"}));
    EXPECT_EQ(plan["components"], json({"runtime", "samples"}));
    EXPECT_EQ(plan["archives"].size(), 2u);
    // Archive 0 belongs to runtime and archive 2 to samples. Archive 1, docs, was not asked for,
    // so its size must not be in the sum.
    EXPECT_EQ(plan["download_bytes"], release().archives[0].size + release().archives[2].size);
  }
  // The same digest in capitals. The comparison is by exact text, so this counts as a changed
  // release. The cast to unsigned char is needed because toupper is undefined for negative values.
  std::string upper = release_sha();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string command;
    json payload;
    json expected;
  } cases[] = {
      {"distribution_release", named(https(), {{"release", "zoq-9.9.9"}}),
       error("metadata", "invalid distribution metadata: release not present in verified catalog")},
      {"distribution_catalog", named(https(), {{"channel", "nightly"}}),
       error("metadata",
             "invalid distribution metadata: target is absent from top-level signed metadata: catalog/nightly.json")},
      {"distribution_plan", plan_args(https(), upper, {"runtime"}),
       error("distribution", "Release identity changed; reload the catalog")},
      {"distribution_plan", plan_args(https(), release_sha(), json::array()),
       error("metadata", "invalid distribution metadata: select at least one component")},
      {"distribution_plan", plan_args(https(), release_sha(), {"runtime", "runtime"}),
       error("metadata", "invalid distribution metadata: duplicate list item")},
      {"distribution_plan", plan_args(https(), release_sha(), {"tools"}),
       error("metadata", "invalid distribution metadata: unknown component: tools")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(c.command, c.payload), c.expected) << c.payload;
  }
  // A repository held by another command's open makes the call fail at once.
  {
    // Opens the repository in the test itself and keeps it open to the end of the block. The
    // command shares the same data paths and so meets the provider state already in use.
    auto held = core::open_trusted_repository(application_->paths, {core::RepositorySource::Kind::Https, server_->base_url()},
                                              root_, application_->https_client);
    ASSERT_TRUE(held) << held.error().display();
    EXPECT_EQ(failure("distribution_catalog", named(https())), error("metadata", kInUse));
  }
  // The same call passes once held has gone out of scope, so the refusal left nothing behind.
  EXPECT_TRUE(call("distribution_catalog", named(https())).ok);
}

// The checks build on one cache directory: usage is reported, a quota is set, trims remove files,
// and refused trims must leave the surviving archive in place.
TEST_F(DistributionCommands, CachePolicySetsClearsAndTrimsWholeFiles) {
  const fs::path cache = distribution::archive_cache_directory(application_->paths.data);
  // The expected report: bytes of finished archives, bytes of partials, the count of each, then
  // the quota, where null means unlimited.
  const auto usage = [](std::uint64_t archive, std::uint64_t partial, std::uint64_t zips, std::uint64_t partials,
                        json maximum) {
    return json{{"archive_bytes", archive}, {"partial_bytes", partial}, {"archive_count", zips},
                {"partial_count", partials}, {"maximum_bytes", maximum}};
  };
  const auto action = [](json a) { return json{{"action", std::move(a)}}; };
  // Any action creates a missing cache.
  EXPECT_EQ(ok("cache_policy", action({{"kind", "clear_quota"}, {"bytes", 5}})), usage(0, 0, 0, 0, nullptr));
  // Clearing writes the word into the quota file and does not delete the file. The stray bytes
  // value sent along with clear_quota had no effect.
  EXPECT_EQ(zoq::testing::read_file(cache / "quota"), "unlimited");

  // Makes a cache file named like a real entry, with 64 hex characters and an ending. The time is
  // set after writing, since the write itself would reset it, and the age in hours decides the
  // order in which archives are trimmed.
  const auto entry = [&](char digit, std::string_view ending, std::size_t size, int age) {
    const fs::path path = cache / (std::string(64, digit) + std::string(ending));
    zoq::testing::write_file(path, std::string(size, 'x'));
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(age));
    return path;
  };
  // The partial is the youngest of the three files and still has to go first, which shows that the
  // kind of a file counts before its age.
  const fs::path partial = entry('a', ".partial", 10, 1);
  const fs::path older = entry('b', ".zip", 100, 3);
  const fs::path newer = entry('c', ".zip", 1000, 2);
  // Not an archive name, so it is missing from the totals: the next report has 100 + 1000 bytes in
  // two archives and 10 in one partial.
  zoq::testing::write_file(cache / "notes.txt", "ignored");

  // Setting a quota removes nothing by itself: 1100 bytes of archives remain under a quota of 0.
  EXPECT_EQ(ok("cache_policy", action({{"kind", "set_quota"}, {"bytes", 0}})), usage(1100, 10, 2, 1, 0));
  // The 1110 bytes present are already below 5000, so nothing is removed.
  EXPECT_EQ(ok("cache_policy", action({{"kind", "trim"}, {"bytes", 5000}})), usage(1100, 10, 2, 1, 0));
  // The partial goes first, then the older archive; the target lies between steps.
  EXPECT_EQ(ok("cache_policy", action({{"kind", "trim"}, {"bytes", 1050}})), usage(1000, 0, 1, 0, 0));
  // From 1110 bytes, dropping the partial leaves 1100, still above 1050. Dropping the older
  // archive leaves 1000 and the trim stops, though that is 50 bytes below the target, because
  // files are removed whole.
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(newer));
  {
    // With the lock held elsewhere the trim fails at once and deletes nothing; it does not wait.
    zoq::testing::LockHolder transfer(cache / "maintenance.lock", false);
    EXPECT_EQ(failure("cache_policy", action({{"kind", "trim"}, {"bytes", 0}})),
              error("io", "distribution I/O: Resource temporarily unavailable (os error 11)"));
    EXPECT_TRUE(fs::exists(newer));
  }
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
  // A quota file that cannot be read stops the trim before it deletes anything. Setting a quota
  // afterwards replaces the bad text.
  zoq::testing::write_file(cache / "quota", "lots");
  EXPECT_EQ(failure("cache_policy", action({{"kind", "trim"}, {"bytes", 0}})),
            error("metadata", "invalid distribution metadata: invalid cache quota"));
  EXPECT_TRUE(fs::exists(newer));
  EXPECT_EQ(ok("cache_policy", action({{"kind", "set_quota"}, {"bytes", 7}})), usage(1000, 0, 1, 0, 7));
  // A target of 0 empties the cache, while the quota of 7 stays as it was set.
  EXPECT_EQ(ok("cache_policy", action({{"kind", "trim"}, {"bytes", 0}})), usage(0, 0, 0, 0, 7));
}

// Compares the complete list of frames, so a missing, extra or reordered one fails the test. The
// components are sent as docs, runtime to show that the plan sets the order and not the caller.
TEST_F(DistributionCommands, InstallStreamsOrderedFramesPublishesAndFreesItsSlot) {
  auto channels = std::make_shared<RecordedChannels>();
  const RecordedAnswer answer = call_with_progress("distribution_install", install_args({"docs", "runtime"}), channels);
  ASSERT_TRUE(answer.ok) << answer.json;
  const json result = json::parse(answer.json);
  const fs::path root = result["installation"]["root"].get<std::string>();
  EXPECT_EQ(root.parent_path(), data() / "engines");
  EXPECT_EQ(result["installation"]["manifest"]["release_id"], "zoq-1.2.3");
  EXPECT_TRUE(fs::exists(fs::path(result["installation"]["binary_dir"].get<std::string>()) / "zoqEditor.exe"));
  EXPECT_EQ(result["registry"]["id"], 1);
  EXPECT_EQ(ok("engine_list").size(), 1u);

  // Frames: each archive of the plan (runtime before docs) from 0 to its size, then publish.
  std::vector<json> expected;
  // Each archive gives exactly two frames here: one with 0 received before its data, one with its
  // full size after it.
  for (const auto& archive : {release().archives[0], release().archives[1]}) {
    expected.push_back({{"phase", "download"}, {"target", archive.path}, {"received", 0}, {"total", archive.size}});
    expected.push_back({{"phase", "download"}, {"target", archive.path}, {"received", archive.size}, {"total", archive.size}});
  }
  // Publishing has no archive of its own, so its target is null and both counts are 0.
  expected.push_back({{"phase", "publish"}, {"target", nullptr}, {"received", 0}, {"total", 0}});
  EXPECT_EQ(channels->frames(), expected);
  EXPECT_EQ(app_->notes, std::vector<std::string>{"Installation completed|A managed ZOQ engine has been registered."});
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());

  // The slot is free again; the archives now come from the cache.
  server_->clear_requests();
  ASSERT_TRUE(call_with_progress("distribution_install", install_args({"runtime"}), channels).ok);
  // Requests for metadata are still allowed; it is the archives that must not be fetched again.
  // They are in the cache from the first installation.
  for (const auto& request : server_->requests()) EXPECT_EQ(request.path.find("/targets/archives/"), std::string::npos);
  // Installing the same release again registers a second engine; it does not replace the first.
  EXPECT_EQ(ok("engine_list").size(), 2u);
}

// Between publishing an installation's tree and registering it.
PointPause publication_pause;
// Where an installation's lifecycle operation has closed, its call not yet answered.
PointPause closing_pause;

// Stops an installation after its tree is in place but before it is registered, then checks that
// another command still finds the trust root in use.
TEST_F(DistributionCommands, AnInstallHoldsItsTrustRootUntilItIsPublished) {
  // The pause is a global and keeps its state between tests and repeated runs, so it is reset
  // before the hook can reach it.
  publication_pause.reset();
  set_test_point_hook([](std::string_view point, std::string_view) {
    if (point == core::install::kTreePublishedPoint) publication_pause.hold();
  });
  // Declared right after the hook is set, so the guard covers every way out of the test, including
  // an ASSERT that returns early.
  const Unhook unhook{publication_pause};
  auto channels = std::make_shared<RecordedChannels>();
  json args = install_args({"runtime"});
  args["progress"] = {{"__zoq_channel", 1}};
  const std::size_t before = log_->snapshot().size();
  // Dispatched directly and not through call_with_progress, which would wait for an answer that
  // cannot come while the installation is held.
  ASSERT_TRUE(dispatcher_.dispatch_command(make_request("distribution_install", args, log_, {}, channels)));
  ASSERT_TRUE(publication_pause.wait_reached());
  EXPECT_EQ(failure("distribution_catalog", named(https())), error("metadata", kInUse));
  publication_pause.release();
  // Two answers are due, the refused catalog call's and the installation's. The installation is
  // then looked up by its tag, so the order of the two does not matter.
  const auto answers = log_->wait_for(before + 2);
  ASSERT_EQ(answers.size(), before + 2);
  const auto installed = std::find_if(answers.begin(), answers.end(),
                                      [](const RecordedAnswer& a) { return a.tag == "distribution_install"; });
  ASSERT_NE(installed, answers.end());
  EXPECT_TRUE(installed->ok) << installed->json;
  EXPECT_TRUE(call("distribution_catalog", named(https())).ok) << "the root is free once the call has ended";
}

// The page may start the next installation as soon as no operation is open:
// by then the slot is free, and the channel of the first still open.
TEST_F(DistributionCommands, AnInstallFreesItsSlotBeforeItsOperationCloses) {
  closing_pause.reset();
  set_test_point_hook([](std::string_view point, std::string_view label) {
    // The label is checked as well because other operations can pass the same point, and holding
    // one of those would stall the wrong call.
    if (point == kOperationClosedPoint && label == kInstallEngineLabel) closing_pause.hold();
  });
  const Unhook unhook{closing_pause};
  auto first_channels = std::make_shared<RecordedChannels>();
  json args = install_args({"runtime"});
  args["progress"] = {{"__zoq_channel", 1}};
  const std::size_t before = log_->snapshot().size();
  ASSERT_TRUE(dispatcher_.dispatch_command(make_request("distribution_install", args, log_, {}, first_channels)));
  ASSERT_TRUE(closing_pause.wait_reached());
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
  EXPECT_EQ(first_channels->ended(), 0u);
  // Together with the two checks above this fixes the order at the end of an installation: the
  // operation closes first, and the channel end and the answer come later.
  EXPECT_EQ(log_->snapshot().size(), before) << "answered before its operation closed";

  // This installation runs to its end while the first is still held. It passes the same test
  // point, so the pause must stop the first arrival and let this one through.
  const RecordedAnswer second =
      call_with_progress("distribution_install", install_args({"runtime"}), std::make_shared<RecordedChannels>());
  EXPECT_TRUE(second.ok) << second.json;
  closing_pause.release();
  const auto answers = log_->wait_for(before + 2);
  ASSERT_EQ(answers.size(), before + 2);
  // The second call has already answered, so the last entry in the log belongs to the first.
  EXPECT_TRUE(answers.back().ok) << answers.back().json;
  EXPECT_EQ(first_channels->ended(), 1u);
  EXPECT_EQ(ok("engine_list").size(), 2u);
}

// Covers calls refused on their arguments or budget, then a budget that just fits, then a slot
// that is already taken.
TEST_F(DistributionCommands, InstallRefusalsComeBeforeAnyTransfer) {
  std::string upper = release_sha();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The installed size of all three components, used as the exact limit: one byte less is refused
  // and the same number is accepted.
  const std::uint64_t installed =
      distribution::plan_release_installation(release().manifest, std::vector<std::string>{"runtime", "docs", "samples"})
          ->installed_bytes;
  struct Case {
    json args;
    json expected;
  } cases[] = {
      {install_args({"runtime"}, 1u << 30, upper), error("distribution", "Release identity changed; reload the catalog")},
      {install_args({"runtime"}, 1u << 30, release_sha().substr(1)),
       error("distribution", "Release identity changed; reload the catalog")},
      {install_args(json::array()), error("metadata", "invalid distribution metadata: select at least one component")},
      {install_args({"runtime", "docs", "samples"}, installed - 1),
       error("distribution", "Installation exceeds the selected byte budget")},
  };
  for (const Case& c : cases) {
    auto channels = std::make_shared<RecordedChannels>();
    const RecordedAnswer answer = call_with_progress("distribution_install", c.args, channels);
    EXPECT_EQ(json::parse(answer.json), c.expected) << c.args;
    // An installation sends a frame at 0 bytes for each archive it starts, so an empty list means
    // that no archive was begun.
    EXPECT_TRUE(channels->frames().empty());
  }
  // An equal budget passes, and the refused calls above left the slot free.
  const RecordedAnswer equal = call_with_progress(
      "distribution_install", install_args({"runtime", "docs", "samples"}, installed), std::make_shared<RecordedChannels>());
  ASSERT_TRUE(equal.ok) << equal.json;
  // A running installation keeps its slot against a second one.
  const CancelSignal running;
  // Takes the slot directly, as a running installation would, which spares the test a real
  // transfer to compete with.
  ASSERT_TRUE(cancel_->register_installation(running));
  EXPECT_EQ(json::parse(call_with_progress("distribution_install", install_args({"runtime"}),
                                           std::make_shared<RecordedChannels>())
                            .json),
            error("distribution", "An installation is already active"));
  EXPECT_TRUE(cancel_->register_installation(CancelSignal()).error() == kInstallationAlreadyActive);
  ASSERT_TRUE(cancel_->cancel());
  // The registered signal and this one share their state: cancelling through the slot is seen
  // here.
  EXPECT_TRUE(running.is_set());
  // No command owns this registration, so the test has to give the slot back itself.
  cancel_->release();
  EXPECT_EQ(app_->notes.size(), 1u);  // only the published one
  EXPECT_EQ(ok("engine_list").size(), 1u);
}

// Cancels halfway through an archive, checks what is left behind, then installs again and expects
// the transfer to go on from there.
TEST_F(DistributionCommands, CancelledInstallKeepsItsPartialForAResumingRun) {
  // Slow archives: the cancel lands while the runtime is transferring.
  slow_archives();
  auto channels = std::make_shared<RecordedChannels>();
  json args = install_args({"runtime"});
  args["progress"] = {{"__zoq_channel", 1}};
  const std::size_t before = log_->snapshot().size();
  ASSERT_TRUE(dispatcher_.dispatch_command(make_request("distribution_install", args, log_, {}, channels)));
  ASSERT_TRUE(channels->wait_until([](const json& f) { return f["phase"] == "download"; }));
  // The first frame reports 0 bytes, so it can arrive before any data. The wait lets some chunks
  // reach the partial file, which is checked below to be larger than zero.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(ok("distribution_cancel").is_null());
  // The cancel call and the installation both answer, in either order.
  const auto answers = log_->wait_for(before + 2);
  ASSERT_EQ(answers.size(), before + 2);
  const auto cancelled = std::find_if(answers.begin(), answers.end(),
                                      [](const RecordedAnswer& a) { return a.tag == "distribution_install"; });
  ASSERT_NE(cancelled, answers.end());
  EXPECT_EQ(json::parse(cancelled->json), error("distribution", "Download cancelled"));
  // Partials are named by the digest of the archive they will become, which is how a later run
  // finds the one to resume.
  const fs::path partial = cache() / (release().archives[0].sha256 + ".partial");
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_GT(fs::file_size(partial), 0u);
  EXPECT_TRUE(ok("engine_list").empty());
  // Cancelling is the user's own act and brings no notification, unlike a completed installation.
  EXPECT_TRUE(app_->notes.empty());

  // The next installation resumes the partial file by range.
  server_->clear_scripts();
  server_->clear_requests();
  ASSERT_TRUE(call_with_progress("distribution_install", install_args({"runtime"}), channels).ok);
  // Ends up describing the last request for this archive. A Range header there means that the
  // download went on from the bytes already held and did not start over.
  bool ranged = false;
  for (const auto& request : server_->requests())
    if (request.path.find(release().archives[0].path) != std::string::npos) ranged = request.range.has_value();
  EXPECT_TRUE(ranged);
}

TEST_F(DistributionCommands, EnqueueStoresTheAuthenticatedIntent) {
  // "samples" needs "runtime": the intent must hold the closure the worker
  // plans again, or every run of the job fails.
  json relative = request({"samples"});
  fs::create_directories(dir_ / "work");
  // A path relative to the current directory, as a caller might type it. The job may run later
  // from somewhere else, so it has to be stored absolute.
  relative["trusted_root"] = (fs::relative(root_, fs::current_path())).string();
  const json job = ok("download_enqueue", {{"request", relative}, {"expectedSha256", release_sha()}});
  EXPECT_EQ(job["state"], "queued");
  EXPECT_EQ(job["attempts"], 0);
  EXPECT_EQ(job["cancel_requested"], false);
  EXPECT_TRUE(job["diagnostic"].is_null());
  // The stored request is internal to the queue and is kept out of the answer; the test reads it
  // from the database instead.
  EXPECT_FALSE(job.contains("request_json"));
  const std::vector<std::string> selection{"samples"};
  // Plans the same selection independently, to give the expected closure, archive count and byte
  // total.
  auto plan = distribution::plan_release_installation(release().manifest, selection);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->components, (std::vector<std::string>{"runtime", "samples"}));
  EXPECT_EQ(job["total_archives"], plan->archives.size());
  EXPECT_EQ(job["total_bytes"], plan->download_bytes);

  const auto stored = storage::storage_list_download_jobs(application_->pool);
  ASSERT_TRUE(stored && stored->size() == 1);
  const auto intent = distribution::intent_from_json(stored->front().request_json);
  ASSERT_TRUE(intent);
  EXPECT_EQ(intent->request.components, plan->components);
  // The root is joined to the current directory but not cleaned up: path equality compares element
  // by element, so any .. in the relative path must still be there. Saved preferences, by
  // contrast, store the canonical path.
  EXPECT_EQ(intent->request.trusted_root, fs::current_path() / relative["trusted_root"].get<std::string>());
  // The identity at the time of queueing travels with the job, so a run can tell if the root file
  // has changed since.
  EXPECT_EQ(intent->root_identity, distribution::repository::root_identity(zoq::testing::read_file(root_)));
  EXPECT_EQ(intent->release_target, release().release_target);
  EXPECT_EQ(intent->archives, plan->archives);

  auto channels = std::make_shared<RecordedChannels>();
  const json ran = json::parse(call_with_progress("download_run", {{"id", job["id"]}}, channels).json);
  EXPECT_EQ(ran["state"], "completed") << ran.dump();
  // Both archives of the closure, runtime and samples, although samples alone was requested.
  EXPECT_EQ(ran["completed_archives"], 2);
  for (const auto& archive : plan->archives) EXPECT_TRUE(fs::exists(cache() / (archive.sha256 + ".zip")));

  // An empty selection queues the release's defaults.
  const json defaults = ok("download_enqueue", {{"request", request(json::array())}, {"expectedSha256", release_sha()}});
  const auto listed = storage::storage_list_download_jobs(application_->pool);
  ASSERT_TRUE(listed && listed->size() == 2);
  for (const auto& row : *listed) {
    // Finds the new row by its id, so the test does not rely on the order of the list.
    if (row.id != defaults["id"]) continue;
    EXPECT_EQ(distribution::intent_from_json(row.request_json)->request.components,
              release().manifest.default_components);
  }

  std::string upper = release_sha();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The same mistake as in an installation, but queueing reports it as invalid_input and with a
  // small first letter, so the two messages must not be merged.
  EXPECT_EQ(failure("download_enqueue", {{"request", request({"runtime"})}, {"expectedSha256", upper}}),
            error("invalid_input", "release identity changed; reload the catalog"));
  json local = request({"runtime"});
  // With https off, the repository text is read as a directory path.
  local["https"] = false;
  local["repository"] = (dir_ / "absent").string();
  EXPECT_EQ(failure("download_enqueue", {{"request", local}, {"expectedSha256", release_sha()}})["code"], "not_found");
  json empty_root = request({"runtime"});
  // An empty path is refused and not taken to mean the current directory.
  empty_root["trusted_root"] = "";
  EXPECT_EQ(failure("download_enqueue", {{"request", empty_root}, {"expectedSha256", release_sha()}}),
            error("invalid_input", "cannot make an empty path absolute"));
  // None of the three refused calls left a row behind.
  EXPECT_EQ(storage::storage_list_download_jobs(application_->pool)->size(), 2u);
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
}

TEST_F(DistributionCommands, RunClaimsQueuedJobsStreamsFramesAndSettlesTheRow) {
  auto channels = std::make_shared<RecordedChannels>();
  // With nothing queued the command succeeds with null, which a caller has to tell apart from a
  // finished job.
  EXPECT_EQ(json::parse(call_with_progress("download_run", json::object(), channels).json), nullptr);
  const json job = ok("download_enqueue", {{"request", request({"runtime"})}, {"expectedSha256", release_sha()}});
  // Another id than a queued one runs nothing.
  EXPECT_EQ(json::parse(call_with_progress("download_run", {{"id", "other"}}, channels).json), nullptr);
  // Runs that found no job notify nobody.
  EXPECT_TRUE(app_->notes.empty());

  const RecordedAnswer ran = call_with_progress("download_run", {{"id", job["id"]}}, channels);
  ASSERT_TRUE(ran.ok) << ran.json;
  const json finished = json::parse(ran.json);
  EXPECT_EQ(finished["state"], "completed");
  EXPECT_EQ(finished["attempts"], 1);
  EXPECT_EQ(finished["completed_archives"], 1);
  EXPECT_TRUE(finished["diagnostic"].is_null());
  const auto& archive = release().archives[0];
  // Download frames have no phase key, unlike those of an installation. The same channel record
  // served the two empty runs above, so the exact match also shows that those sent nothing.
  EXPECT_EQ(channels->frames(), (std::vector<json>{{{"target", archive.path}, {"received", 0}, {"total", archive.size}},
                                                    {{"target", archive.path}, {"received", archive.size}, {"total", archive.size}}}));
  EXPECT_TRUE(fs::exists(cache() / (archive.sha256 + ".zip")));
  EXPECT_EQ(app_->notes, std::vector<std::string>{"Download completed|The selected archives have been verified."});

  // A failing job body ends the row failed with its text; the command itself succeeds.
  const json second = ok("download_enqueue", {{"request", request({"runtime"})}, {"expectedSha256", release_sha()}});
  // Changed after queueing, so the file no longer matches the identity stored with the job. The
  // next run passes no id and takes the one job still queued.
  zoq::testing::write_file(root_, zoq::testing::read_file(root_) + "\n");
  const json failed = json::parse(call_with_progress("download_run", json::object(), channels).json);
  EXPECT_EQ(failed["id"], second["id"]);
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["diagnostic"], "initial trust root changed since enqueue");
  EXPECT_EQ(app_->notes.back(), "Download failed|Open Maintenance to review the job.");

  // A second worker is refused at once.
  zoq::testing::LockHolder worker(data() / "download-worker.lock", true);
  EXPECT_EQ(json::parse(call_with_progress("download_run", json::object(), channels).json),
            error("io", "Resource temporarily unavailable (os error 11)"));
  // A run that could not start has its own notification, different from the one for a job that ran
  // and failed.
  EXPECT_EQ(app_->notes.back(), "Download operation failed|Open Maintenance to review the result.");
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
}

// The queue's counterpart to the cancelled installation: the row is settled as cancelled, retried,
// and run again from the partial file.
TEST_F(DistributionCommands, ACancelledRunKeepsItsPartialAndARetriedRunResumesIt) {
  slow_archives();
  const json job = ok("download_enqueue", {{"request", request({"runtime"})}, {"expectedSha256", release_sha()}});
  auto channels = std::make_shared<RecordedChannels>();
  json args = {{"progress", {{"__zoq_channel", 1}}}};
  const std::size_t before = log_->snapshot().size();
  ASSERT_TRUE(dispatcher_.dispatch_command(make_request("download_run", args, log_, {}, channels)));
  ASSERT_TRUE(channels->wait_until([](const json&) { return true; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const json cancelling = ok("download_cancel", {{"id", job["id"]}});
  // For a running job the cancel just records the request. The worker notices it and settles the
  // row, so the state turns to cancelled in the run's own answer.
  EXPECT_EQ(cancelling["state"], "running");
  const auto answers = log_->wait_for(before + 2);
  const auto run = std::find_if(answers.begin(), answers.end(), [](const RecordedAnswer& a) { return a.tag == "download_run"; });
  ASSERT_NE(run, answers.end());
  const json cancelled = json::parse(run->json);
  EXPECT_EQ(cancelled["state"], "cancelled");
  EXPECT_TRUE(cancelled["diagnostic"].is_null());
  EXPECT_TRUE(app_->notes.empty());
  EXPECT_TRUE(fs::exists(cache() / (release().archives[0].sha256 + ".partial")));

  server_->clear_scripts();
  server_->clear_requests();
  EXPECT_EQ(ok("download_retry", {{"id", job["id"]}})["state"], "queued");
  const json resumed = json::parse(call_with_progress("download_run", json::object(), channels).json);
  EXPECT_EQ(resumed["state"], "completed");
  // A retry puts the row back in the queue without clearing its attempts, so the second run counts
  // as 2.
  EXPECT_EQ(resumed["attempts"], 2);
  bool ranged = false;
  for (const auto& r : server_->requests())
    if (r.path.find(release().archives[0].path) != std::string::npos) ranged = r.range.has_value();
  EXPECT_TRUE(ranged);
}

TEST_F(DistributionCommands, AConsoleInterruptCancelsTheRunningJobWithoutANotification) {
  slow_archives();
  const json job = ok("download_enqueue", {{"request", request({"runtime"})}, {"expectedSha256", release_sha()}});
  auto channels = std::make_shared<RecordedChannels>();
  const std::size_t before = log_->snapshot().size();
  ASSERT_TRUE(dispatcher_.dispatch_command(
      make_request("download_run", {{"progress", {{"__zoq_channel", 1}}}}, log_, {}, channels)));
  // The first frame comes from the transfer, after the run has subscribed.
  ASSERT_TRUE(channels->wait_until([](const json&) { return true; }));
  // No download_cancel is sent here, so the run's answer is the only one due. The row must still
  // end with cancel_requested set, as if the cancel had come through the queue.
  publish_console_interrupt();
  const json cancelled = json::parse(log_->wait_for(before + 1).back().json);
  EXPECT_EQ(cancelled["id"], job["id"]);
  EXPECT_EQ(cancelled["state"], "cancelled");
  EXPECT_EQ(cancelled["cancel_requested"], true);
  EXPECT_TRUE(cancelled["diagnostic"].is_null());
  EXPECT_TRUE(app_->notes.empty());
  // Just the file's existence is checked, as the interrupt may come before any data has been
  // written.
  EXPECT_TRUE(fs::exists(cache() / (release().archives[0].sha256 + ".partial")));
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
}

TEST_F(DistributionCommands, QueueControlsMoveOnlyTheStatesTheyAccept) {
  // Writes rows in chosen states without running a worker. All start with 2 attempts, some
  // progress and an old diagnostic, so that a reset shows. The request is an empty object, which
  // is enough because these commands do not need to read it.
  const auto insert = [&](std::string id, std::string state, int cancel, int created) {
    ASSERT_TRUE(application_->pool.call([&](storage::Connection& c) {
      return c.execute("INSERT INTO download_jobs(id, request_json, release_id, state, cancel_requested, attempts, "
                       "completed_archives, total_archives, completed_bytes, total_bytes, diagnostic, created_at) "
                       "VALUES (?, '{}', 'zoq-1.2.3', ?, ?, 2, 1, 3, 10, 30, 'old', ?)",
                       id, state, cancel, created);
    }));
  };
  insert("queued", "queued", 0, 1);
  insert("running", "running", 0, 2);
  insert("running-cancel", "running", 1, 3);
  insert("completed", "completed", 0, 4);
  insert("interrupted", "interrupted", 0, 5);
  // A row in the wrong state and an id that does not exist give the same error, because both leave
  // the update with no row to return.
  const json no_row = error("storage", "database operation failed: no rows returned by a query that expected to return at "
                                       "least one row");

  const json retried = ok("download_retry", {{"id", "interrupted"}});
  EXPECT_EQ(retried["state"], "queued");
  // The retry clears the progress and the diagnostic but keeps the number of attempts.
  EXPECT_EQ(retried["attempts"], 2);
  EXPECT_EQ(retried["completed_archives"], 0);
  EXPECT_EQ(retried["completed_bytes"], 0);
  EXPECT_TRUE(retried["diagnostic"].is_null());
  for (const char* id : {"completed", "queued", "running", "not-a-uuid"})
    EXPECT_EQ(failure("download_retry", {{"id", id}}), no_row) << id;

  // Cancels pass while the launcher quits; a retry or recovery does not.
  ASSERT_TRUE(lifecycle_->request_quit());
  // A queued job has no worker to wait for, so it becomes cancelled at once, whereas the running
  // one below just gets its request recorded.
  const json queued = ok("download_cancel", {{"id", "queued"}});
  EXPECT_EQ(queued["state"], "cancelled");
  EXPECT_EQ(queued["cancel_requested"], true);
  const json running = ok("download_cancel", {{"id", "running"}});
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["cancel_requested"], true);
  // The id queued is refused now because the cancel above already moved that row to cancelled.
  for (const char* id : {"queued", "completed", "missing"}) EXPECT_EQ(failure("download_cancel", {{"id", id}}), no_row) << id;
  EXPECT_EQ(failure("download_recover")["code"], "lifecycle");
  EXPECT_EQ(failure("download_retry", {{"id", "queued"}})["code"], "lifecycle");
}

TEST_F(DistributionCommands, RecoverClosesDeadWorkersRowsUnlessAWorkerHoldsTheLock) {
  // Two rows left as running, alike but for their id and the cancel request. Both have the same
  // creation time, so their order in the list depends on the id.
  for (auto [id, cancel] : {std::pair{"a", 0}, std::pair{"b", 1}}) {
    ASSERT_TRUE(application_->pool.call([&](storage::Connection& c) {
      return c.execute("INSERT INTO download_jobs(id, request_json, release_id, state, cancel_requested, "
                       "total_archives, total_bytes, created_at) VALUES (?, '{}', 'r', 'running', ?, 1, 1, 7)",
                       id, cancel);
    }));
  }
  {
    // A held lock means that a worker may still be alive, so its rows must not be closed. Recovery
    // fails at once and leaves them running.
    zoq::testing::LockHolder worker(data() / "download-worker.lock", true);
    EXPECT_EQ(failure("download_recover"), error("io", "Resource temporarily unavailable (os error 11)"));
    EXPECT_EQ(storage::storage_list_download_jobs(application_->pool)->front().state, "running");
    EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
  }
  const json jobs = ok("download_recover");
  ASSERT_EQ(jobs.size(), 2u);
  // Newest first; equal times by id descending.
  EXPECT_EQ(jobs[0]["id"], "b");
  // Row b had a cancel pending and so ends as cancelled. Row a had none and ends as interrupted, a
  // state that download_retry accepts.
  EXPECT_EQ(jobs[0]["state"], "cancelled");
  EXPECT_EQ(jobs[1]["state"], "interrupted");
  EXPECT_EQ(jobs[1]["diagnostic"], "Worker interrupted");
  // A second recovery finds nothing left running and returns the same list, so calling it again
  // does no harm.
  EXPECT_EQ(ok("download_recover"), jobs);
}

}  // namespace
}  // namespace zoq::desktop
