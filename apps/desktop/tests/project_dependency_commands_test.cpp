// A project's dependency and package commands through the real dispatcher:
// plugin packages signed by the TUF peer and served over loopback HTTPS as
// the saved repository, a real package store, a registered engine build and a
// real project manifest with its requirements.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "answered_first.hpp"
#include "command_fixture.hpp"
#include "commands/project_dependency_commands.hpp"
#include "commands/project_package_commands.hpp"
#include "commands/repository_resolution.hpp"
#include "log_capture.hpp"
#include "point_pause.hpp"
#include "zoq/base/file_lock.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"
#include "zoq/core/project/project_manifest.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/storage/project_registration_queries.hpp"
#include "zoq/testing/background_work.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/local_plugin_root.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;
namespace fs = std::filesystem;
using zoq::testing::read_file;
using zoq::testing::write_file;

// SetUp registers kProjectId, and the tests with local plugin roots register kLocalId themselves.
// kOtherId is registered nowhere: it stands for an unknown project or for a manifest whose ID has
// changed.
constexpr std::string_view kProjectId = "5d3c2b1a-0f9e-4d8c-8b7a-6f5e4d3c2b1a";
constexpr std::string_view kLocalId = "6e4d3c2b-1a0f-4e9d-8c7b-6a5f4e3d2c1b";
constexpr std::string_view kOtherId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Written out in full, so the comparison covers the storage library's wording as well.
const std::string kNoRow =
    "database operation failed: no rows returned by a query that expected to return at least one row";
// The error of a non-blocking lock attempt on Linux: a second operation on a project is refused at
// once and does not queue.
const std::string kRunning =
    "invalid distribution metadata: project package operation is already running: Resource temporarily unavailable "
    "(os error 11)";

// org.zoq.terrain 1.0.0 and org.zoq.water 1.0.0 for the build zoq-1.2.3.
std::unique_ptr<zoq::testing::PublishedRepository> published;

// The signed repository is made once for the suite and the tests just read it. The server, engine
// build, database rows and project are made anew for each test, so a test may change or delete
// them freely.
class ProjectDependencyCommands : public CommandFixture {
 protected:
  // Returns early when the repository already exists, as in a repeated run of the suite, or when
  // the peer's modules are absent. In the second case published stays null and SetUp skips the
  // tests.
  static void SetUpTestSuite() {
    if (published || !fs::exists(zoq::testing::tuf_peer_directory() / "node_modules/@tufjs/models")) return;
    zoq::testing::TargetFiles files;
    for (const char* id : {"org.zoq.terrain", "org.zoq.water"}) {
      auto manifest = zoq::testing::valid_plugin_manifest(id, "1.0.0");
      auto artifact = zoq::testing::valid_plugin_artifact(manifest);
      // The directory carries the artifact's own name, so the plugin.json and payload.zip of the
      // two plugins do not land on the same path. The paths must be set before the package is
      // published, since they are part of what is passed on.
      const std::string directory = "plugins/artifacts/zoq-1.2.3/" + artifact.artifact + "/";
      artifact.plugin_manifest.path = directory + "plugin.json";
      artifact.archive.target.path = directory + "payload.zip";
      zoq::testing::publish_plugin_package(files, manifest, artifact);
    }
    published = std::make_unique<zoq::testing::PublishedRepository>(files);
  }

  // The server comes first because its CA file and its address go into the settings that follow. A
  // skip or a fatal failure here keeps the test body from running, so the bodies can use server_,
  // installation_ and project_ without checks.
  void SetUp() override {
    if (!published) GTEST_SKIP() << "the TUF peer is not installed";
    server_ = std::make_unique<zoq::testing::HttpsServer>(published->directory());
    // Makes the client accept the certificate of the loopback server, which no system CA vouches
    // for.
    application_->https_client.ca_file = server_->ca_file();
    ok("set_repository_preferences", {{"preferences",
                                       {{"source", https()},
                                        {"trusted_root", (published->directory() / "root.json").string()},
                                        {"channel", "stable"}}}});
    zoq::testing::write_engine_build(bin_, {"zoqEditor.exe"});
    zoq::testing::write_build_directory(bin_, zoq::testing::valid_build_manifest());
    zoq::testing::write_sdk_root(sdk_);
    // The row is inserted as the default installation, which the state test relies on when it
    // names none. The row ID is read inside the same callback because SQLite keeps the last
    // inserted ID per connection; another connection of the pool would not know it.
    auto id = application_->pool.call([&](storage::Connection& c) -> std::expected<std::int64_t, storage::StorageError> {
      ZOQ_TRY(c.execute("INSERT INTO installations(binary_dir, sdk_root, is_default) VALUES (?, ?, 1)", bin_.native(),
                        sdk_.native()));
      return c.last_insert_rowid();
    });
    ASSERT_TRUE(id) << id.error().display();
    installation_ = *id;
    // The project starts with terrain as its one requirement and without a lock; water is
    // published too, so that a test can add it.
    project_ = zoq::testing::write_package_project(
        base_ / "Game", kProjectId,
        zoq::testing::requirements_bytes(zoq::testing::requirements_of({"org.zoq.terrain"})));
    ASSERT_TRUE(storage::storage_upsert_project(application_->pool, kProjectId, project_.manifest.native(), "Game",
                                                "1.2.3"));
  }

  json https() const { return {{"kind", "https"}, {"url", server_->base_url() + "good/"}}; }
  // The two IDs are written over whatever extra holds under these names. A test that wants another
  // project or installation has to replace them in the result.
  json project_args(json extra = json::object()) const {
    extra["project"] = kProjectId;
    extra["installation"] = installation_;
    return extra;
  }
  // The change names water alone; terrain is already required by the project. The published 1.0.0
  // just meets the inclusive minimum of 1.0.0.
  json set_terrain_and_water() const {
    return project_args({{"change", {{"action", "set"}, {"plugin", "org.zoq.water"}, {"version", {{"min_inclusive", "1.0.0"}}}}}});
  }
  json prepare(std::string_view operation, bool online) const {
    return project_args({{"operation", operation}, {"online", online}});
  }
  // The lock file is per project, so a holder for one ID does not stand for another project's
  // lock.
  fs::path prepare_lock(std::string_view id = kProjectId) const {
    return data() / "plugin-environments" / id / "prepare.lock";
  }
  // The index is named by the SHA-256 of the lock file's bytes: the same lock leads to the same
  // path again, and a lock that differs in one byte leads to another file.
  std::string index_for(const std::string& lock_bytes) const {
    return (data() / "plugin-environments" / kProjectId / (distribution::sha256_hex(lock_bytes) + ".json")).native();
  }

  std::unique_ptr<zoq::testing::HttpsServer> server_;
  // Members are initialised in the order they are declared, so base_ must stay above bin_ and
  // sdk_, which are built from it. It is canonical because paths below it are compared with
  // answers as text.
  fs::path base_ = fs::canonical(dir_.path());
  fs::path bin_ = base_ / "engine" / "bin";
  fs::path sdk_ = base_ / "engine";
  std::int64_t installation_ = 0;
  zoq::testing::PackageProject project_;
};

TEST_F(ProjectDependencyCommands, StateFollowsTheProjectFromLockRequiredToReady) {
  // An unregistered project is an error, while an unregistered installation further down is a
  // state within a successful answer.
  EXPECT_EQ(failure("project_dependencies", {{"project", kOtherId}}),
            error("storage", kNoRow));

  // Without an installation argument the default compatible build is chosen.
  const json required = ok("project_dependencies", {{"project", kProjectId}});
  EXPECT_EQ(required["installation_id"], installation_);
  EXPECT_EQ(required["state"], "lock_required");
  // A missing lock is an ordinary state of a project, so no detail comes with it.
  EXPECT_EQ(required["detail"], nullptr);
  ASSERT_EQ(required["requirements"].size(), 1u);
  EXPECT_EQ(required["requirements"][0]["plugin"], "org.zoq.terrain");
  EXPECT_EQ(required["index"], nullptr);

  // A named installation that is not registered: no fallback.
  const json missing = ok("project_dependencies", {{"project", kProjectId}, {"installation", installation_ + 7}});
  EXPECT_EQ(missing["installation_id"], nullptr);
  EXPECT_EQ(missing["state"], "engine_unavailable");
  EXPECT_EQ(missing["detail"], nullptr);
  // The requirements come from the project and are still answered when there is no engine to
  // resolve them for.
  EXPECT_EQ(missing["requirements"].size(), 1u);

  // Resolving writes the lock and the index; the state must then name the very index that the
  // operation answered.
  const json prepared = ok("prepare_project_dependencies", prepare("resolve", true));
  const json ready = ok("project_dependencies", {{"project", kProjectId}, {"installation", installation_}});
  EXPECT_EQ(ready["state"], "ready");
  EXPECT_EQ(ready["index"], prepared["index"]);
  ASSERT_EQ(ready["resolved"].size(), 1u);
  EXPECT_EQ(ready["resolved"][0]["id"], "org.zoq.terrain");
  EXPECT_EQ(ready["artifacts"].size(), 1u);

  // Another project's manifest at the registered path.
  write_file(project_.manifest, zoq::testing::project_manifest_text(kOtherId, "Other"));
  EXPECT_EQ(failure("project_dependencies", {{"project", kProjectId}}), error("invalid_input", "Project UUID changed."));
}

// The same command plans when no approval is given and applies when it gets the plan's approval
// back. The test takes one approval through wrong, outdated and valid use, reading the project's
// files between the calls to see when they change.
TEST_F(ProjectDependencyCommands, AChangeIsPlannedThenAppliedWithItsExactApproval) {
  const std::string manifest_before = read_file(project_.manifest);
  const json plan = ok("change_project_dependencies", set_terrain_and_water());
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty()) << "a plan opens no operation";
  ASSERT_EQ(plan["approval"].get<std::string>().size(), 64u);
  EXPECT_TRUE(plan["before"].empty()) << "no lock yet";
  ASSERT_EQ(plan["requirements"].size(), 2u);
  // The new requirement follows the existing one, and its mode, which the request left out, is
  // answered as required.
  EXPECT_EQ(plan["requirements"][1], (json{{"plugin", "org.zoq.water"}, {"version", {{"min_inclusive", "1.0.0"}}},
                                          {"mode", "required"}}));
  EXPECT_EQ(plan["packages"]["plugins"].size(), 2u);
  EXPECT_GT(plan["packages"]["download_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(plan["packages"]["fingerprint"].get<std::string>().size(), 64u);
  EXPECT_EQ(plan["index"], nullptr);
  EXPECT_EQ(read_file(project_.manifest), manifest_before);

  std::string upper = plan["approval"];
  // The cast matters because toupper is undefined for negative values, which a plain char can
  // hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const json changed =
      error("invalid_input", "The project or signed resolution changed. Review the dependency plan again.");
  // The approval is compared exactly, so an upper-case copy is refused. An empty string counts as
  // a wrong approval and not as none; otherwise it would be answered with a new plan.
  for (const std::string& wrong : {upper, std::string()}) {
    json args = set_terrain_and_water();
    args["approval"] = wrong;
    EXPECT_EQ(failure("change_project_dependencies", args), changed);
  }
  EXPECT_EQ(read_file(project_.manifest), manifest_before);

  // A one-byte edit of the requirements between the two calls.
  const std::string requirements = read_file(project_.requirements());
  // A trailing space leaves the meaning of the JSON alone, so the refusal shows that the approval
  // covers the file's bytes.
  write_file(project_.requirements(), requirements + " ");
  json approved = set_terrain_and_water();
  approved["approval"] = plan["approval"];
  EXPECT_EQ(failure("change_project_dependencies", approved), changed);
  // With the old bytes back the same approval is accepted below: the refused attempts neither used
  // it up nor altered the project.
  write_file(project_.requirements(), requirements);

  const json applied = ok("change_project_dependencies", approved);
  EXPECT_EQ(applied["approval"], plan["approval"]);
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
  const auto manifest = core::project::read_project_manifest(project_.manifest);
  ASSERT_TRUE(manifest);
  // Applying writes the requirements under a new name and points the manifest at it. The lock
  // stands beside that file with .lock added, and its bytes give the name of the index.
  const std::string reference = *manifest->plugin_requirements;
  EXPECT_TRUE(reference.starts_with("RuntimeConfigs/PluginRequirements-")) << reference;
  EXPECT_EQ(applied["index"], index_for(read_file(project_.directory / (reference + ".lock"))));
  EXPECT_TRUE(fs::exists(applied["index"].get<std::string>()));
  EXPECT_EQ(read_file(project_.requirements()), requirements) << "the previous pair stays";

  const json ready = ok("project_dependencies", {{"project", kProjectId}});
  EXPECT_EQ(ready["state"], "ready");
  EXPECT_EQ(ready["requirements"].size(), 2u);
  EXPECT_EQ(ready["index"], applied["index"]);

  // Removing it again: the plan starts from what the applied lock selects.
  const json removal = ok("change_project_dependencies",
                          project_args({{"change", {{"action", "remove"}, {"plugin", "org.zoq.water"}}}}));
  EXPECT_EQ(removal["before"].size(), 2u);
  EXPECT_EQ(removal["requirements"].size(), 1u);
}

// Two obstacles are set up in turn. While the project lock is held elsewhere, the request without
// approval and the confirmed one are both refused; once quitting has been requested, the plan is
// still answered and just the operations that change something are refused.
TEST_F(ProjectDependencyCommands, ConfirmingNeedsTheLifecycleAndTheProjectLockPlanningNeither) {
  const json plan = ok("change_project_dependencies", set_terrain_and_water());
  json approved = set_terrain_and_water();
  approved["approval"] = plan["approval"];
  {
    // Held for this block alone, so that the lifecycle is the one obstacle in the second half.
    zoq::testing::LockHolder holder(prepare_lock(), true);
    EXPECT_EQ(failure("change_project_dependencies", set_terrain_and_water()), error("metadata", kRunning));
    EXPECT_EQ(failure("change_project_dependencies", approved), error("metadata", kRunning));
    // The state only reads, so it answers during another operation.
    EXPECT_EQ(ok("project_dependencies", {{"project", kProjectId}})["state"], "lock_required");
  }
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());

  // Comes last because from here on the lifecycle refuses new operations. The plan must still give
  // the earlier approval, as nothing has changed the project since.
  ASSERT_TRUE(lifecycle_->request_quit());
  EXPECT_EQ(ok("change_project_dependencies", set_terrain_and_water())["approval"], plan["approval"]);
  EXPECT_EQ(failure("change_project_dependencies", approved)["code"], "lifecycle");
  EXPECT_EQ(failure("prepare_project_dependencies", prepare("resolve", true))["code"], "lifecycle");
}

// Shows where a malformed change is stopped. Errors in its shape are answered while the arguments
// are read; a change of the right shape reaches the command and gets the command's own error.
TEST_F(ProjectDependencyCommands, RequirementChangesAreReadByTheShellBeforeTheBody) {
  const auto refused = [](std::string reason) {
    // An argument error is a bare JSON string, unlike the objects with a code that the command
    // itself answers.
    return json("invalid args `change` for command `change_project_dependencies`: " + reason);
  };
  // An unknown field is refused inside version but ignored in the change itself, as the case with
  // note shows. The array form is positional: action first, then plugin.
  const struct {
    json change;
    std::string reason;  // empty: read, and answered by the body
  } cases[] = {
      {json{{"action", "Set"}, {"plugin", "p"}}, "unknown variant `Set`, expected `set` or `remove`"},
      {json{{"plugin", "p"}}, "missing field `action`"},
      {json{{"action", "set"}, {"plugin", "p"}}, "missing field `version`"},
      {json{{"action", "remove"}, {"plugin", 1}}, "invalid type: integer `1`, expected a string"},
      {json{{"action", "set"}, {"plugin", "p"}, {"version", {{"minimum", "1.0.0"}}}},
       "unknown field `minimum`, expected one of `exact`, `min_inclusive`, `max_exclusive`, `allow_prerelease`"},
      {json::array({"remove"}), "invalid length 1, expected 2 elements"},
      {"remove", "invalid type: string \"remove\", expected struct DependencyChange"},
      {json{{"action", "remove"}, {"plugin", "org.zoq.none"}, {"note", "ignored"}}, ""},
      {json::array({"remove", "org.zoq.none"}), ""},
  };
  for (const auto& c : cases) {
    const RecordedAnswer answer = call("change_project_dependencies", project_args({{"change", c.change}}));
    EXPECT_FALSE(answer.ok) << c.change;
    if (!c.reason.empty()) {
      EXPECT_EQ(json::parse(answer.json), refused(c.reason)) << c.change;
    } else {
      // Both readable cases remove a plugin that the project does not require, so the command has
      // a fixed refusal to give and the project stays the same for the next case.
      EXPECT_EQ(json::parse(answer.json),
                error("invalid_input", "Only unscoped direct project requirements can be removed here."))
          << c.change;
    }
  }
}

TEST_F(ProjectDependencyCommands, AVersionNestedTooDeepIsRefusedAndTheBackEndAnswersOn) {
  const std::string prefix = "invalid args `change` for command `change_project_dependencies`: ";
  // The first two cases mark the boundary: 127 nested arrays are still read and refused for their
  // type, and one more meets the limit. At 20000 the refusal must be the same and must not exhaust
  // the stack.
  const struct {
    std::size_t levels;  // below the change's own object
    std::string reason;
  } cases[] = {{127, "invalid type: sequence, expected a string"},
               {128, "recursion limit exceeded"},
               {20000, "recursion limit exceeded"}};
  for (const auto& c : cases) {
    json change = {{"action", "set"}, {"plugin", "org.zoq.water"}};
    // For 127 levels this is 127 opening brackets followed by 127 closing ones, an empty array
    // wrapped in 126 others.
    change["version"] = json::parse(std::string(c.levels, '[') + std::string(c.levels, ']'));
    json args = project_args();
    // Moved and not copied, because copying a json value recurses through its levels. The failure
    // messages print the level count and not the value for the same reason.
    args["change"] = std::move(change);
    const RecordedAnswer answer = call("change_project_dependencies", std::move(args));
    EXPECT_FALSE(answer.ok) << c.levels;
    EXPECT_EQ(answer.json, json(prefix + c.reason).dump()) << c.levels;
  }
  // An ordinary plan after the deepest case shows that the back end still works.
  EXPECT_TRUE(ok("change_project_dependencies", set_terrain_and_water()).contains("approval"));
}

// The order builds up the state: first refusals without a lock, then an online resolve that writes
// the lock and fills the store, then restores that rely on both, and last a lock made stale.
TEST_F(ProjectDependencyCommands, PackageOperationsOnlineOfflineAndWithANamedRepository) {
  EXPECT_EQ(failure("prepare_project_dependencies", prepare("restore", false)),
            error("metadata", "invalid distribution metadata: resolve this project before restoring its packages"));
  EXPECT_EQ(failure("prepare_project_dependencies", prepare("resolve", false)),
            error("metadata", "invalid distribution metadata: resolution requires an authenticated repository"));
  // This request would also be refused for resolving offline; the missing row is reported instead,
  // so the lookup comes before the repository check.
  json unknown = prepare("resolve", false);
  unknown["project"] = kOtherId;
  EXPECT_EQ(failure("prepare_project_dependencies", unknown), error("storage", kNoRow)) << "rows come first";

  const json resolved = ok("prepare_project_dependencies", prepare("resolve", true));
  const std::string lock = read_file(project_.lock());
  EXPECT_EQ(resolved["project"], kProjectId);
  EXPECT_EQ(resolved["engine_build"], "zoq-1.2.3");
  EXPECT_EQ(resolved["artifacts"].size(), 1u);
  EXPECT_EQ(resolved["index"], index_for(lock));

  // Offline restore of packages already in the store leaves the lock as it is.
  fs::remove(resolved["index"].get<std::string>());
  EXPECT_EQ(ok("prepare_project_dependencies", prepare("restore", false)), resolved);
  EXPECT_TRUE(fs::exists(resolved["index"].get<std::string>()));
  EXPECT_EQ(read_file(project_.lock()), lock);

  const std::string root = (published->directory() / "root.json").string();
  // The repository and its trust root are given together or not at all. With neither, the restore
  // below works from the packages already in the store.
  const json provide_both = error("distribution", "Provide both the package repository and its provisioned trust root");
  EXPECT_EQ(failure("project_packages", project_args({{"operation", "restore"}, {"repository", https()}})),
            provide_both);
  EXPECT_EQ(failure("project_packages", project_args({{"operation", "restore"}, {"trustedRoot", root}})),
            provide_both);
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
  EXPECT_EQ(ok("project_packages", project_args({{"operation", "restore"}})), resolved);
  // An update may choose newer versions, but 1.0.0 is the one published version of terrain, so the
  // result equals the first resolve.
  EXPECT_EQ(ok("project_packages", project_args({{"operation", "update"}, {"repository", https()},
                                                  {"trustedRoot", root}})),
            resolved);

  // A lock made for other requirements.
  write_file(project_.requirements(), read_file(project_.requirements()) + "\n");
  EXPECT_EQ(failure("prepare_project_dependencies", prepare("restore", false)),
            error("metadata", "invalid distribution metadata: stale plugin lockfile"));

  // Held until the test ends. The refused operations must not stay listed as active in the
  // lifecycle.
  zoq::testing::LockHolder holder(prepare_lock(), true);
  EXPECT_EQ(failure("prepare_project_dependencies", prepare("resolve", true)), error("metadata", kRunning));
  EXPECT_EQ(failure("project_packages", project_args({{"operation", "restore"}})), error("metadata", kRunning));
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
}

// A step deferred after the open, in its transfer of a plugin archive; and
// the worker, once the step after the open has returned.
PointPause transfer_pause;
// Both pauses have static storage because the hook is a lambda without captures and could not
// reach local objects.
PointPause returned_pause;

// Follows three commands past their answer. The worker is held once its step after the open has
// returned, and the deferred step is held in its download; in between, the test looks at the
// answer and at the provider lock. Afterwards no lock may remain and no second answer may have
// gone out.
TEST_F(ProjectDependencyCommands, StepsAfterTheOpenKeepTheRepositoryForACallAnsweredFirst) {
  // The approval comes from a plan made first, before anything else changes the project.
  json approved = set_terrain_and_water();
  approved["approval"] = ok("change_project_dependencies", set_terrain_and_water())["approval"];
  // Settled after the unhooks have let its threads go.
  AnsweredFirst answered(states_, {{"change_project_dependencies", answered_first<change_project_dependencies_command>},
                                   {"prepare_project_dependencies", answered_first<prepare_project_dependencies_command>},
                                   {"project_packages", answered_first<project_packages_command>}});
  // A pause keeps released set once it has been let go, and hold() then returns at once. Without a
  // reset, arrivals would pass by unheld, which is why the loop resets both again for each case.
  transfer_pause.reset();
  returned_pause.reset();
  // The hook sees other test points too and ignores them. Two separate pauses let the worker and
  // the deferred step be released independently.
  set_test_point_hook([](std::string_view point, std::string_view) {
    if (point == distribution::kArchiveChunkWrittenPoint) transfer_pause.hold();
    if (point == kRepositoryStepReturnedPoint) returned_pause.hold();
  });
  // Declared after answered and so destroyed before it: held threads are let go before it settles,
  // also when an ASSERT leaves the test early.
  const Unhook unhook_transfer{transfer_pause};
  const Unhook unhook_returned{returned_pause};

  // Looked at alone while the deferred step waits: a moment's hold on any
  // other lock could refuse the step.
  const auto provider_lock_held = [path = data() / "distribution-trust" / published->root_digest() / "provider.lock"] {
    // A file that cannot be opened counts as held, as does a lock that cannot be taken at once;
    // the probe does not wait.
    auto file = LockFile::open(path);
    return !file || !try_lock_file_exclusive(*file);
  };
  const std::string root = (published->directory() / "root.json").string();
  // The change has to run first: its approval is for the project as it was planned, and the other
  // two cases resolve the project anew.
  const struct {
    std::string command;
    json args;
  } cases[] = {
      {"change_project_dependencies", approved},
      {"prepare_project_dependencies", prepare("resolve", true)},
      {"project_packages", project_args({{"operation", "resolve"}, {"repository", https()}, {"trustedRoot", root}})},
  };
  // Counted after the planning call, so the three further entries expected at the end are one
  // answer for each case.
  const std::size_t earlier = log_->snapshot().size();
  for (const auto& c : cases) {
    // Each step downloads its packages again, so each has a transfer to wait in.
    fs::remove_all(distribution::package_store_root(data()));
    fs::remove_all(distribution::archive_cache_directory(data()));
    transfer_pause.reset();
    returned_pause.reset();
    // A fatal failure in the helper returns from the helper alone. This wrapper ends the test as
    // well, so the next case does not reset pauses that still hold threads of the failed one.
    ASSERT_NO_FATAL_FAILURE(
        answered.expect_repository_kept(c.command, c.args, log_, returned_pause, transfer_pause, provider_lock_held));
    EXPECT_THAT(locks_held(), ::testing::IsEmpty()) << c.command << ": kept past its last step";
  }
  EXPECT_EQ(log_->snapshot().size(), earlier + 3) << "a later answer went out";
  EXPECT_EQ(ok("project_dependencies", {{"project", kProjectId}})["state"], "ready");
}

// Here the packages come from local directories named by an environment index and not from a
// repository. Each refusal is followed by a restored or newly broken input, and the recorded index
// is compared byte for byte to show that a failed attempt does not touch it.
TEST_F(ProjectDependencyCommands, AnExplicitEnvironmentIsRecordedFromLocalRootsUnderTheProjectLock) {
  // The project's lock is written from this root's package, so the root and the lock name the same
  // artifact.
  const auto terrain = zoq::testing::write_local_plugin_root(base_ / "plugins" / "terrain", "org.zoq.terrain");
  const auto local = zoq::testing::write_plugin_project(base_ / "Local", kLocalId, "RuntimeConfigs/Req.json",
                                                        {terrain});
  ASSERT_TRUE(storage::storage_upsert_project(application_->pool, kLocalId, local.manifest.native(), "Local",
                                              "1.2.3"));
  const fs::path environment = base_ / "plugins" / "index.json";
  // The entry is relative to the index: terrain beside index.json is the root written above.
  zoq::testing::write_environment_index(environment, {"terrain"});
  const json args = {{"project", kLocalId}, {"installation", installation_}, {"environment", environment.string()}};
  // This index is named by the project ID and not by the lock's hash, so a later run writes to the
  // same path.
  const fs::path index = data() / "plugin-environments" / (std::string(kLocalId) + ".json");

  const json prepared = ok("prepare_explicit_environment", args);
  EXPECT_EQ(prepared, (json{{"project", kLocalId},
                            {"engine_build", "zoq-1.2.3"},
                            {"artifacts", {terrain.package.artifact.artifact}},
                            {"index", index.native()}}));
  const std::string written = read_file(index);
  // The index refers to the plugin where it stands and holds the full path of its directory.
  EXPECT_NE(written.find(terrain.directory.native()), std::string::npos);
  EXPECT_EQ(ok("prepare_explicit_environment", args), prepared);
  EXPECT_EQ(read_file(index), written);

  // Roots that do not hold the locked artifact, and a held project lock:
  // the recorded index stays as it was.
  zoq::testing::write_environment_index(environment, {});
  EXPECT_EQ(failure("prepare_explicit_environment", args)["code"], "metadata");
  EXPECT_EQ(read_file(index), written);
  // The valid roots are put back first, so that the held lock is the one reason left for the next
  // refusal.
  zoq::testing::write_environment_index(environment, {"terrain"});
  {
    zoq::testing::LockHolder holder(prepare_lock(kLocalId), true);
    EXPECT_EQ(failure("prepare_explicit_environment", args), error("metadata", kRunning));
  }
  fs::remove(local.manifest.parent_path() / "RuntimeConfigs/Req.json.lock");
  EXPECT_EQ(failure("prepare_explicit_environment", args)["code"], "not_found") << "the lock is required";
  EXPECT_EQ(read_file(index), written);

  // The lock file is still missing here and in the last case, yet the answers are about the
  // installation row and the manifest's ID, so both are checked before the lock is read.
  json missing = args;
  missing["installation"] = installation_ + 7;
  EXPECT_EQ(failure("prepare_explicit_environment", missing), error("storage", kNoRow));
  write_file(local.manifest, zoq::testing::project_manifest_text(kOtherId, "Other"));
  EXPECT_EQ(failure("prepare_explicit_environment", args), error("invalid_input", "Manifest UUID changed"));
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
}

// An index recorded under a data directory whose name is not UTF-8 cannot be
// written into the answer: the frame's plain failure, which logs nothing.
TEST_F(ProjectDependencyCommands, AnEnvironmentThatCannotBeWrittenIsTheFramesPlainFailure) {
  // A Linux path may hold any byte but a slash or zero, while JSON text has to be UTF-8. The bad
  // byte is in the data directory alone, the one part of these paths that reaches the answer.
  const auto paths = core::ApplicationPaths::under(base_ / "data\xff", base_ / "config", base_ / "cache");
  ASSERT_TRUE(core::create_application_directories(paths));
  auto other = std::make_shared<core::ApplicationState>(core::open_application_storage(paths).value());
  // The second application has its own database, so the rows made in SetUp do not exist there; the
  // installation and the project must be registered again.
  auto installation =
      other->pool.call([&](storage::Connection& c) -> std::expected<std::int64_t, storage::StorageError> {
        ZOQ_TRY(c.execute("INSERT INTO installations(binary_dir, sdk_root, is_default) VALUES (?, ?, 1)",
                          bin_.native(), sdk_.native()));
        return c.last_insert_rowid();
      });
  ASSERT_TRUE(installation) << installation.error().display();
  const auto terrain = zoq::testing::write_local_plugin_root(base_ / "plugins" / "terrain", "org.zoq.terrain");
  const auto local = zoq::testing::write_plugin_project(base_ / "Local", kLocalId, "RuntimeConfigs/Req.json",
                                                        {terrain});
  ASSERT_TRUE(storage::storage_upsert_project(other->pool, kLocalId, local.manifest.native(), "Local", "1.2.3"));
  const fs::path environment = base_ / "plugins" / "index.json";
  zoq::testing::write_environment_index(environment, {"terrain"});

  states_.set_application(other);
  LogCapture log;
  const RecordedAnswer answer = call("prepare_explicit_environment", {{"project", kLocalId},
                                                                      {"installation", *installation},
                                                                      {"environment", environment.string()}});
  // Put back before the checks, so that what follows the call no longer runs against the second
  // application.
  states_.set_application(application_);
  EXPECT_FALSE(answer.ok);
  // A bare string and not an object with a code: the command has succeeded and the failure lies in
  // writing its answer.
  EXPECT_EQ(answer.json, json("path contains invalid UTF-8 characters").dump());
  EXPECT_EQ(log.count("desktop command failed"), 0u);
  // The work was done before the answer failed, so the index is on disk although the caller sees
  // an error.
  EXPECT_TRUE(fs::exists(paths.data / "plugin-environments" / (std::string(kLocalId) + ".json")));
}

}  // namespace
}  // namespace zoq::desktop
