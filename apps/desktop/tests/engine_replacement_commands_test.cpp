// The update listing, repair, upgrade and project migration commands through
// the real dispatcher, over releases 1.2.3, 1.2.4 and 1.3.0 signed by the TUF
// peer in one repository served on loopback HTTPS (and two local mirrors in
// which 1.2.3 was rebuilt or withdrawn), and a real database.
#include <gtest/gtest.h>

#include <memory>

#include "command_fixture.hpp"
#include "fake_app.hpp"
#include "recorded_channels.hpp"
#include "lifecycle/distribution_cancel_state.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/storage/project_queries.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;
namespace fs = std::filesystem;

// 2^40 bytes, or 1 TiB: a budget far above the small test releases, for requests where the limit
// is not what is being tested.
constexpr std::uint64_t kUnlimited = 1ull << 40;
// Goes into both the manifest file and the database row of the test project, so the two agree on
// its identity.
const std::string kProject = "9b2c4d6e-1f3a-4b5c-8d7e-000000000001";

// The signed repositories that the tests of this suite share. The mirrors lie below `dir`, so they
// last only as long as this object; tests read them and keep their own state elsewhere.
struct SignedLine {
  zoq::testing::TempDir dir;
  zoq::testing::EngineRelease first, patch, minor;
  zoq::testing::SignedMirror signed_;
  // The same repository but with 1.2.3 rebuilt: another manifest digest.
  zoq::testing::SignedMirror republished;
  // A repository whose channel lists only 1.3.0.
  zoq::testing::SignedMirror withdrawn;
};
// Stays null when the TUF peer is not installed, and SetUp skips the test on that.
std::unique_ptr<SignedLine> shared_line;

class EngineReplacementCommands : public CommandFixture {
 protected:
  static void SetUpTestSuite() {
    // Also returns when the line already exists, so a repeated run of the suite in one process
    // does not sign everything again.
    if (shared_line || !fs::exists(zoq::testing::tuf_peer_directory() / "node_modules/@tufjs/models")) return;
    auto line = std::make_unique<SignedLine>();
    const fs::path source = line->dir / "source";
    line->first = zoq::testing::write_engine_release(source);
    line->patch = zoq::testing::write_engine_release(source, {.version = "1.2.4"});
    line->minor = zoq::testing::write_engine_release(source, {.version = "1.3.0"});
    // The catalog lists 1.2.3, 1.3.0, 1.2.4, which is not version order, so the sorted listing
    // expected later cannot come from the catalog's own order.
    zoq::testing::write_engine_catalog(source, {&line->first, &line->minor, &line->patch});
    line->signed_ = zoq::testing::sign_engine_release(line->dir / "signed", source);
    const fs::path rebuilt = line->dir / "rebuilt";
    // One byte of padding changes the content and with it the digest, while the release keeps the
    // version and id of 1.2.3.
    const auto again = zoq::testing::write_engine_release(rebuilt, {.padding_bytes = 1});
    zoq::testing::write_engine_catalog(rebuilt, {&again});
    line->republished = zoq::testing::sign_engine_release(line->dir / "signed-again", rebuilt);
    const fs::path later = line->dir / "later";
    // Without 1.2.3 in this catalog, an installation of it finds no entry at all, a different
    // refusal from finding one with another digest.
    const auto only = zoq::testing::write_engine_release(later, {.version = "1.3.0"});
    zoq::testing::write_engine_catalog(later, {&only});
    line->withdrawn = zoq::testing::sign_engine_release(line->dir / "signed-later", later);
    // Published only once everything is written and signed, so a setup that throws midway leaves
    // the pointer null.
    shared_line = std::move(line);
  }

  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so the bodies may use shared_line and
    // server_ without checking them.
    if (!shared_line) GTEST_SKIP() << "the TUF peer is not installed";
    server_ = std::make_unique<zoq::testing::HttpsServer>(shared_line->signed_.mirror);
    // Makes the client accept the certificate of the loopback server. It has to be set before the
    // first command that reaches the repository.
    application_->https_client.ca_file = server_->ca_file();
    fs::copy_file(shared_line->signed_.trusted_root, root_);
    states_.set_app(app_);
    states_.set_distribution_state(cancel_);
    ASSERT_TRUE(lifecycle_->set_preferences(false, true));
  }

  // Built anew on each call because the server, and so its address, belongs to the single test.
  json source() const {
    return {{"repository", {{"kind", "https"}, {"url", server_->base_url()}}}, {"trusted_root", root_.string()},
            {"channel", "stable"}};
  }
  RecordedAnswer with_progress(const std::string& name, json payload) {
    payload["progress"] = {{"__zoq_channel", 1}};
    // Counts the answers before dispatching, so waiting for one more returns this request's answer
    // even if it arrives from another thread. Taking the last one holds only while requests are
    // sent one at a time.
    const std::size_t before = log_->snapshot().size();
    EXPECT_TRUE(dispatcher_.dispatch_command(make_request(name, std::move(payload), log_, {}, channels_)));
    return log_->wait_for(before + 1).back();
  }
  // The runtime of 1.2.3 installed by the installation command; its registry id.
  std::int64_t install() {
    const RecordedAnswer answer = with_progress(
        "distribution_install",
        {{"repository", source()["repository"]}, {"trustedRoot", root_.string()}, {"channel", "stable"},
         {"release", "zoq-1.2.3"}, {"expectedSha256", shared_line->first.release_target.sha256},
         {"components", {"runtime"}}, {"maximumInstalledBytes", kUnlimited}});
    // A non-fatal check, since the fatal kind cannot be used in a function that returns a value.
    // After a failure the id is 0.
    EXPECT_TRUE(answer.ok) << answer.json;
    return answer.ok ? json::parse(answer.json)["registry"]["id"].get<std::int64_t>() : 0;
  }
  // The source is fixed to the served repository; a test that wants another one has to build the
  // request by hand.
  json replace_args(std::int64_t id, json replacement, std::uint64_t budget = kUnlimited) const {
    return {{"id", id}, {"source", source()}, {"replacement", std::move(replacement)}, {"maximumInstalledBytes", budget}};
  }
  // Names the release together with its true digest, so a test can alter one of the two to get a
  // request that does not match.
  static json upgrade_to(const zoq::testing::EngineRelease& release) {
    return {{"kind", "upgrade"}, {"release_id", release.manifest.release_id},
            {"expected_sha256", release.release_target.sha256}};
  }
  // Writes the row directly, pinned to the given installation, without going through a project
  // command. The fatal check leaves only this helper, not the calling test.
  void add_project(std::int64_t installation) {
    const fs::path manifest = fs::canonical(zoq::testing::write_project_manifest(dir_ / "p", kProject, "P", "1,2,0"));
    ASSERT_TRUE(application_->pool.call([&](storage::Connection& c) {
      return c.execute("INSERT INTO projects(id, manifest_path, name, engine_version, installation_id) "
                       "VALUES (?, ?, 'P', '1.2.0', ?)", kProject, manifest.native(), installation);
    }));
  }
  std::int64_t jobs() {
    // Counts the jobs whatever their state. A failed query gives -1, which no expected count can
    // match.
    return application_->pool
        .call([](storage::Connection& c) -> std::expected<std::int64_t, storage::StorageError> {
          auto s = ZOQ_TRY(c.prepare("SELECT count(*) FROM installation_jobs"));
          return s.fetch_scalar<std::int64_t>();
        })
        .value_or(-1);
  }
  bool idle() { return lifecycle_->status_snapshot()->active.empty(); }

  std::unique_ptr<zoq::testing::HttpsServer> server_;
  // Only the path is fixed here, from the base fixture's directory; SetUp copies the file itself.
  fs::path root_ = dir_ / "root.json";
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::shared_ptr<DistributionCancelState> cancel_ = std::make_shared<DistributionCancelState>();
  std::shared_ptr<RecordedChannels> channels_ = std::make_shared<RecordedChannels>();
};

TEST_F(EngineReplacementCommands, ListRepairUpgradeAndMoveProjects) {
  const std::int64_t first = install();
  // Drops the notice of the installation, so the repair's notice can be compared as the whole
  // list.
  app_->notes.clear();

  const RecordedAnswer listing = call("maintenance_updates", {{"id", first}, {"source", source()}});
  ASSERT_TRUE(listing.ok) << listing.json;
  // The ordered type keeps the keys as they stand in the text; the plain one sorts them and would
  // hide a change of order.
  const auto updates = nlohmann::ordered_json::parse(listing.json);
  std::vector<std::string> keys, releases;
  for (const auto& item : updates.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"registry_id", "installed", "channel", "releases"}));
  EXPECT_EQ(updates["registry_id"], first);
  EXPECT_EQ(updates["installed"]["version"], "1.2.3");
  EXPECT_EQ(updates["channel"], "stable");
  for (const auto& entry : updates["releases"]) releases.push_back(entry["release_id"]);
  // Newest first, and without the installed 1.2.3 itself.
  EXPECT_EQ(releases, (std::vector<std::string>{"zoq-1.3.0", "zoq-1.2.4"}));
  EXPECT_EQ(updates["releases"][0]["manifest"]["sha256"], shared_line->minor.release_target.sha256);

  const RecordedAnswer repaired = with_progress("maintenance_replace", replace_args(first, {{"kind", "repair"}}));
  ASSERT_TRUE(repaired.ok) << repaired.json;
  // A repair registers a new row, 2, beside row 1. It stays on the same release, so there is no
  // ABI comparison to report and the field is null, where the upgrade below gives a boolean.
  EXPECT_EQ(json::parse(repaired.json), json::parse(R"({"registry_id":2,"abi_changed":null})"));
  EXPECT_EQ(app_->notes, std::vector<std::string>{"Repair completed|A verified replacement engine is registered."});
  EXPECT_TRUE(idle());

  // A fresh recorder, so the frames checked below are those of the upgrade and not of the
  // installation or repair.
  channels_ = std::make_shared<RecordedChannels>();
  // Starts from the repaired installation 2, which shows that a replacement can itself be
  // replaced.
  const RecordedAnswer upgraded = with_progress("maintenance_replace", replace_args(2, upgrade_to(shared_line->minor)));
  ASSERT_TRUE(upgraded.ok) << upgraded.json;
  EXPECT_EQ(json::parse(upgraded.json), json::parse(R"({"registry_id":3,"abi_changed":false})"));
  EXPECT_EQ(app_->notes.back(), "Upgrade completed|A new ZOQ engine version is registered.");
  // The new release's runtime came over the wire, from 0 to its size, without a phase.
  const auto& archive = shared_line->minor.archives[0];
  EXPECT_EQ(channels_->frames(),
            (std::vector<json>{{{"target", archive.path}, {"received", 0}, {"total", archive.size}},
                               {{"target", archive.path}, {"received", archive.size}, {"total", archive.size}}}));
  const json engines = ok("engine_list");
  EXPECT_EQ(engines.size(), 3u) << "the replaced installations stay registered";

  add_project(first);
  const json bad_list = error("invalid_input", "Select 1 to 1024 distinct project IDs");
  // An empty list and one naming the same project twice: both break the rule of 1 to 1024 distinct
  // ids.
  for (const json& projects : {json::array(), json{kProject, kProject}})
    EXPECT_EQ(failure("maintenance_migrate", {{"source", first}, {"destination", 3}, {"projects", projects}}), bad_list);
  // The project is pinned to installation 1, so naming 2 as its source is refused, and the pin has
  // to stay as it was.
  EXPECT_EQ(failure("maintenance_migrate", {{"source", 2}, {"destination", 3}, {"projects", {kProject}}}),
            error("invalid_input", "Project " + kProject + " is not pinned to the source installation"));
  EXPECT_EQ(storage::storage_get_project(application_->pool, kProject)->installation_id, first);
  // Answers 1 for the single project in the list, and the stored pin moves from the first
  // installation to 3.
  EXPECT_EQ(ok("maintenance_migrate", {{"source", first}, {"destination", 3}, {"projects", {kProject}}}), 1);
  EXPECT_EQ(storage::storage_get_project(application_->pool, kProject)->installation_id, 3);
  EXPECT_TRUE(idle());

  // Listing opens no operation, so it answers while the launcher quits; the others are refused.
  ASSERT_TRUE(lifecycle_->request_quit());
  EXPECT_TRUE(call("maintenance_updates", {{"id", 3}, {"source", source()}}).ok);
  EXPECT_EQ(failure("maintenance_migrate", {{"source", 3}, {"destination", first}, {"projects", {kProject}}})["code"],
            "lifecycle");
  EXPECT_EQ(json::parse(with_progress("maintenance_replace", replace_args(first, {{"kind", "repair"}})).json)["code"],
            "lifecycle");
  // The installation, the repair and the upgrade; the repair refused during the quit added no
  // fourth job.
  EXPECT_EQ(jobs(), 3);
}

TEST_F(EngineReplacementCommands, RefusalsChangeNothingAndTransferNothing) {
  const std::int64_t first = install();
  add_project(first);
  // What 1.3.0 takes with the runtime alone, the component that install() chose. One byte less is
  // then the largest budget that must still be refused.
  const std::uint64_t upgrade_bytes =
      distribution::plan_release_installation(shared_line->minor.manifest, std::vector<std::string>{"runtime"})
          ->installed_bytes;
  const json mismatch = error("blocked", "maintenance identity mismatch: selected release digest or upgrade compatibility changed");
  const json no_journal = error("blocked", "managed installation has no completed authenticated journal: 99");
  // Each mirror was signed separately, so its own trusted root goes with it instead of the copy in
  // root_.
  const auto local = [](const zoq::testing::SignedMirror& mirror) {
    return json{{"repository", {{"kind", "local"}, {"path", mirror.mirror.string()}}},
                {"trusted_root", mirror.trusted_root.string()},
                {"channel", "stable"}};
  };
  const json republished = local(shared_line->republished);
  auto tampered = upgrade_to(shared_line->minor);
  // A real digest, but that of 1.2.4 beside the id of 1.3.0, so it is the pairing that has to be
  // caught.
  tampered["expected_sha256"] = shared_line->patch.release_target.sha256;
  struct Case {
    std::string command;
    json args;
    json expected;
  } cases[] = {
      {"maintenance_updates", {{"id", 99}, {"source", source()}}, no_journal},
      {"maintenance_updates", {{"id", first}, {"source", republished}},
       error("blocked", "maintenance identity mismatch: repository does not provide the exact installed release")},
      {"maintenance_updates", {{"id", first}, {"source", local(shared_line->withdrawn)}},
       error("metadata", "invalid distribution metadata: release not present in verified catalog")},
      {"maintenance_replace", replace_args(99, {{"kind", "repair"}}), no_journal},
      {"maintenance_replace", replace_args(first, {{"kind", "repair"}, {"release_id", "ignored"}}, 1),
       error("blocked", "maintenance identity mismatch: replacement exceeds selected byte budget")},
      {"maintenance_replace", replace_args(first, upgrade_to(shared_line->first)), mismatch},
      {"maintenance_replace", replace_args(first, tampered), mismatch},
      {"maintenance_replace", replace_args(first, upgrade_to(shared_line->minor), upgrade_bytes - 1),
       error("blocked", "maintenance identity mismatch: upgrade exceeds selected byte budget")},
      {"maintenance_migrate", {{"source", first}, {"destination", first}, {"projects", {kProject}}},
       error("blocked", "maintenance identity mismatch: source and destination must be different")},
      {"maintenance_migrate", {{"source", first}, {"destination", 99}, {"projects", {kProject}}}, no_journal},
  };
  for (const Case& c : cases) {
    // A new recorder for each case, otherwise frames from the installation would make the
    // emptiness check fail.
    channels_ = std::make_shared<RecordedChannels>();
    const RecordedAnswer answer = with_progress(c.command, c.args);
    EXPECT_EQ(json::parse(answer.json), c.expected) << c.command << " " << c.args;
    EXPECT_TRUE(channels_->frames().empty()) << c.args;
    EXPECT_TRUE(idle());
  }
  // The repair against the republished release is refused before any transfer.
  channels_ = std::make_shared<RecordedChannels>();
  // Written out by hand because replace_args would put in the served repository, which does hold
  // the installed release.
  const json repair_elsewhere = {{"id", first}, {"source", republished}, {"replacement", {{"kind", "repair"}}},
                                 {"maximumInstalledBytes", kUnlimited}};
  EXPECT_EQ(json::parse(with_progress("maintenance_replace", repair_elsewhere).json)["code"], "blocked");
  EXPECT_TRUE(channels_->frames().empty());

  // The arguments the shell refuses open nothing.
  const auto refused = [](std::string key, std::string command, std::string reason) {
    return json("invalid args `" + key + "` for command `" + command + "`: " + reason);
  };
  // An upgrade needs both the id and the digest, and variant names are matched by case, so
  // `Repair` is unknown.
  EXPECT_EQ(json::parse(with_progress("maintenance_replace", replace_args(first, {{"kind", "upgrade"}, {"release_id", "r"}})).json),
            refused("replacement", "maintenance_replace", "missing field `expected_sha256`"));
  EXPECT_EQ(json::parse(with_progress("maintenance_replace", replace_args(first, {{"kind", "Repair"}})).json),
            refused("replacement", "maintenance_replace", "unknown variant `Repair`, expected `repair` or `upgrade`"));
  EXPECT_EQ(json::parse(call("maintenance_migrate", {{"source", first}, {"destination", 2}, {"projects", {1}}}).json),
            refused("projects", "maintenance_migrate", "invalid type: integer `1`, expected a string"));

  // A repository held by another open makes the listing fail at once.
  {
    // Opens the same repository with the same root and paths as the command will, and keeps it
    // open until the end of the block.
    auto held = core::open_trusted_repository(application_->paths, {core::RepositorySource::Kind::Https, server_->base_url()},
                                              root_, application_->https_client);
    ASSERT_TRUE(held) << held.error().display();
    EXPECT_EQ(failure("maintenance_updates", {{"id", first}, {"source", source()}}),
              error("metadata", "invalid distribution metadata: trusted provider state is in use: "
                                "Resource temporarily unavailable (os error 11)"));
  }
  // The one job is that of install(); a refusal that came after its job was created would raise
  // the count.
  EXPECT_EQ(jobs(), 1) << "nothing refused left an installation job behind";
  EXPECT_EQ(storage::storage_get_project(application_->pool, kProject)->installation_id, first);
  EXPECT_EQ(app_->notes.size(), 1u) << "only the installation was announced";
}

}  // namespace
}  // namespace zoq::desktop
