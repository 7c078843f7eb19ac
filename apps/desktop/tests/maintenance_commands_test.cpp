// The maintenance commands through the real dispatcher over a real database,
// with managed installations published from real release archives, so that
// restore, purge and recovery run the installation library's real audits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>
#include <memory>
#include <optional>

#include "command_fixture.hpp"
#include "zoq/base/process_snapshot.hpp"
#include "zoq/core/install/installation_journal.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kNoRow =
    "database operation failed: no rows returned by a query that expected to return at least one row";
// The text for EAGAIN, error 11 on Linux, which a lock attempt that does not wait gets while
// another holder has the lock.
const std::string kLockHeld = "Resource temporarily unavailable (os error 11)";

// The directory is declared first and so destroyed last, after the objects that describe the
// release inside it. `verified` is optional because it can only be made once the release has been
// written.
struct ReleaseSource {
  zoq::testing::TempDir dir;
  zoq::testing::EngineRelease engine;
  std::optional<distribution::repository::VerifiedRelease> verified;
};
// Shared by all tests of the suite, which only read from it: each test installs from the same
// archives into its own data directory.
std::unique_ptr<ReleaseSource> shared_source;

// An installation's two names. The uuid names its directory and its journal rows and stays the
// same for life, while the registry id changes when a removed installation is restored.
struct Installed {
  std::int64_t registry_id = 0;
  std::string uuid;
};

// Gives each test a real database and data directory along with helpers that install, fake an
// interrupted state by editing rows, and read job states back. Commands go through the dispatcher,
// while the helpers reach the database and the tree directly.
class MaintenanceCommands : public CommandFixture {
 protected:
  MaintenanceCommands() {
    // Only this process: other programs of a shared machine must not decide a removal here.
    application_->processes = [] {
      std::vector<ProcessEntry> own;
      for (ProcessEntry& p : snapshot_processes())
        if (p.pid == static_cast<std::uint32_t>(::getpid())) own.push_back(std::move(p));
      return own;
    };
  }

  // GoogleTest runs this again for each round of a repeated run, so an existing source is kept.
  static void SetUpTestSuite() {
    if (shared_source) return;
    shared_source = std::make_unique<ReleaseSource>();
    shared_source->engine = zoq::testing::write_engine_release(shared_source->dir / "source");
    const auto& engine = shared_source->engine;
    // Made from the engine already stored in shared_source, not from a temporary that would be
    // gone afterwards.
    shared_source->verified.emplace(zoq::testing::verified_engine_release(engine, shared_source->dir / "source"));
  }

  // Installs the runtime as the installation command does; `budget` 1 fails
  // after the journal row is written, like a launcher stopped mid-install.
  std::optional<Installed> install(std::uint64_t budget = ~0ull) {
    const std::vector<std::string> selection{"runtime"};
    auto plan = distribution::plan_release_installation(shared_source->engine.manifest, selection);
    std::vector<distribution::VerifiedArchive> archives;
    // Each planned archive is read straight from the release directory rather than from the
    // download cache.
    for (const auto& target : plan.value().archives)
      archives.push_back({target, shared_source->dir / "source" / target.path, LockFile{}});
    auto created =
        core::install::create_installation_job(*application_, *shared_source->verified, selection, std::move(archives), budget);
    // Any failure comes back as nothing, without its reason. The default budget is the largest
    // 64-bit value, so in practice only a caller that passes a small one runs out.
    if (!created) return std::nullopt;
    return Installed{created->record.id, created->installed.manifest.installation_id};
  }
  // GoogleTest's ASSERT macros need a function returning void, so a failure is recorded with
  // EXPECT and the test goes on with id 0 and an empty uuid.
  Installed install_ok() {
    auto installed = install();
    EXPECT_TRUE(installed);
    return installed.value_or(Installed{});
  }
  // Back to the state of a launcher stopped after the tree was moved into
  // place and before it was registered.
  void unpublish(const Installed& installed) {
    // Only the database goes back in time; the tree under engines stays where it is, which is what
    // recovery has to find.
    sql("DELETE FROM installations WHERE id = " + std::to_string(installed.registry_id));
    sql("UPDATE installation_jobs SET state = 'pending' WHERE id = '" + installed.uuid + "'");
  }

  // A failing statement ends this helper only, not the calling test, which goes on with the
  // failure recorded.
  void sql(const std::string& statement) {
    auto done = application_->pool.call([&](storage::Connection& c) { return c.execute_batch(statement); });
    ASSERT_TRUE(done) << statement << ": " << done.error().display();
  }
  // Wraps the query as a scalar subquery, so just its first row counts and it must select one
  // column. Numbers come back as text, and both NULL and a missing row as "-": a count of one
  // reads "1", and the state of a job that does not exist reads "-".
  std::string text(const std::string& query) {
    auto value = application_->pool.call([&](storage::Connection& c) -> std::expected<std::string, storage::StorageError> {
      auto statement = ZOQ_TRY(c.prepare("SELECT coalesce(CAST((" + query + ") AS TEXT), '-')"));
      return statement.fetch_scalar<std::string>();
    });
    EXPECT_TRUE(value) << query;
    return value.value_or("error");
  }
  std::string job_state(const std::string& uuid) {
    return text("SELECT state FROM installation_jobs WHERE id = '" + uuid + "'");
  }
  std::string removal_state(const std::string& uuid) {
    return text("SELECT state FROM removal_jobs WHERE id = '" + uuid + "'");
  }

  fs::path engines() const { return data() / "engines"; }
  // The quarantine lies beside the live tree in the same directory, so a removal or a restore can
  // be a plain rename.
  fs::path quarantine(const std::string& uuid) const { return engines() / (".zoq-removed-" + uuid); }

  // Both confirmations default to true, so a test passes false only for the one it examines.
  json removal(const std::string& id, std::string action, bool closed = true, bool permanent = true) {
    return {{"id", id}, {"action", std::move(action)}, {"confirmedClosed", closed}, {"confirmedPermanent", permanent}};
  }
  // Counts labels, not operations: two operations with one label count once. Zero still means that
  // none is open, and that is the value the tests check for.
  std::size_t open_operations() { return lifecycle_->status_snapshot().value().active.size(); }
};

TEST_F(MaintenanceCommands, AnEmptySnapshotHasItsSixKeysAndCreatesTheCache) {
  const json snapshot = ok("maintenance_snapshot");
  std::vector<std::string> keys;
  // Parsed a second time as ordered_json because plain json sorts its keys and would lose the
  // order in which they were sent.
  const auto ordered = nlohmann::ordered_json::parse(call("maintenance_snapshot").json);
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"engines", "projects", "downloads", "removals", "cache", "cache_error"}));
  for (const char* list : {"engines", "projects", "downloads", "removals"}) EXPECT_EQ(snapshot[list], json::array());
  // An empty cache is reported as zeros, and a limit that was never set as null rather than 0.
  EXPECT_EQ(snapshot["cache"], json::parse(R"({"archive_bytes":0,"partial_bytes":0,"archive_count":0,
                                              "partial_count":0,"maximum_bytes":null})"));
  EXPECT_TRUE(snapshot["cache_error"].is_null());
  EXPECT_TRUE(fs::is_directory(distribution::archive_cache_directory(application_->paths.data)));
}

TEST_F(MaintenanceCommands, TheSnapshotShowsEveryRegistryAndTheNewestThousandJobs) {
  const Installed engine = install_ok();
  const fs::path manifest = zoq::testing::write_project_manifest(dir_ / "p1", "b0d4f1c2-7a4e-4c39-9d6f-0a1b2c3d4e5f", "One");
  // The first project has a manifest on disk and a link to the engine. The second points to a
  // missing file and has no installation, so its name can only come from this row.
  sql("INSERT INTO projects(id, manifest_path, name, engine_version, installation_id) VALUES "
      "('b0d4f1c2-7a4e-4c39-9d6f-0a1b2c3d4e5f', '" + manifest.string() + "', 'One', '1.2.3', " +
      std::to_string(engine.registry_id) + "), "
      "('c1d4f1c2-7a4e-4c39-9d6f-0a1b2c3d4e5f', '/gone/zoqProject', 'Gone', '1.2.3', NULL)");
  // 1001 jobs: ids j0000..j1000, the first two at the oldest time.
  std::string jobs = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                     "INSERT INTO download_jobs(id, request_json, release_id, state, total_archives, total_bytes, "
                     "created_at, updated_at) SELECT printf('j%04d', i), '{}', 'zoq-1.2.3', 'queued', 1, 1, "
                     "max(i, 1), 0 FROM n";
  sql(jobs);
  // "a" and "b" share time 5, and "c" is newer at 9. Newest first with equal times by ascending id
  // gives c, a, b, the opposite tie order to that of the downloads.
  sql("INSERT INTO removal_jobs(id, registry_id, root_path, release_id, state, created_at) VALUES "
      "('b', 7, '/r/b', 'zoq-1.0.0', 'quarantined', 5), ('a', 8, '/r/a', 'zoq-1.0.0', 'purged', 5), "
      "('c', 9, '/r/c', 'zoq-1.0.0', 'restored', 9)");

  const json snapshot = ok("maintenance_snapshot");
  ASSERT_EQ(snapshot["engines"].size(), 1u);
  EXPECT_EQ(snapshot["engines"][0]["id"], engine.registry_id);
  EXPECT_EQ(snapshot["engines"][0]["managed"], true);
  // A project whose manifest is gone is listed with its registry name.
  EXPECT_EQ(snapshot["projects"], json::parse(R"([
      {"id":"c1d4f1c2-7a4e-4c39-9d6f-0a1b2c3d4e5f","name":"Gone","installation_id":null},
      {"id":"b0d4f1c2-7a4e-4c39-9d6f-0a1b2c3d4e5f","name":"One","installation_id":)" +
                                              std::to_string(engine.registry_id) + "}]"));
  const json& downloads = snapshot["downloads"];
  ASSERT_EQ(downloads.size(), 1000u);
  EXPECT_EQ(downloads.front()["id"], "j1000");
  // Equal oldest times: descending id, so j0000 is the one left out.
  EXPECT_EQ(downloads.back()["id"], "j0001");
  // The stored request stays in the database and is not sent to the page.
  EXPECT_FALSE(downloads.front().contains("request_json"));
  std::vector<std::string> removals;
  for (const auto& r : snapshot["removals"]) removals.push_back(r["id"].get<std::string>() + ":" + r["state"].get<std::string>());
  EXPECT_EQ(removals, (std::vector<std::string>{"c:restored", "a:purged", "b:quarantined"}));
}

TEST_F(MaintenanceCommands, ACacheThatCannotBeReadLeavesTheRestOfTheSnapshot) {
  install_ok();
  {
    const fs::path cache = distribution::archive_cache_directory(application_->paths.data);
    fs::create_directories(cache);
    // While the lock is held elsewhere the cache cannot be measured. The snapshot then carries the
    // error in its own field and still lists the engine.
    zoq::testing::LockHolder trim(cache / "maintenance.lock", true);
    const json held = ok("maintenance_snapshot");
    EXPECT_TRUE(held["cache"].is_null());
    EXPECT_EQ(held["cache_error"], "distribution I/O: " + kLockHeld);
    EXPECT_EQ(held["engines"].size(), 1u);
    // Clears the path so that an ordinary file can take the directory's place below.
    fs::remove_all(cache);
  }
  zoq::testing::write_file(distribution::archive_cache_directory(application_->paths.data), "not a directory");
  const json file = ok("maintenance_snapshot");
  EXPECT_TRUE(file["cache"].is_null());
  EXPECT_EQ(file["cache_error"], "invalid distribution metadata: archive cache must be a directory");
}

TEST_F(MaintenanceCommands, ADatabaseFailureFailsTheWholeSnapshot) {
  install_ok();
  // One schema change only: pooled connections may prepare against a schema
  // a statement older, so a rename and its undo would race each other.
  sql("DROP TABLE removal_jobs");
  // Unlike a cache problem, which fills one field, a table that cannot be read leaves no snapshot
  // at all. Just the start of the message is compared, since the rest is the database's own
  // wording.
  const json failed = failure("maintenance_snapshot");
  EXPECT_EQ(failed["code"], "storage") << failed;
  EXPECT_TRUE(failed["message"].get<std::string>().starts_with("database operation failed: ")) << failed;
}

TEST_F(MaintenanceCommands, ConfirmationsAreCheckedBeforeAnythingElse) {
  // A real installation, so that the refusals below cannot be put down to an unknown id. Id 999,
  // which does not exist, gets the very same answer because the confirmation is looked at first.
  const Installed engine = install_ok();
  const json closed_uninstall = error("distribution", "Close engine processes before uninstalling");
  const json closed = error("distribution", "Close engine processes before continuing");
  const json permanent = error("distribution", "Permanent deletion requires explicit confirmation");
  // Held by another process: had any of these reached it, the answer would be its failure.
  zoq::testing::LockHolder transactions(data() / "installation-transactions.lock", true);
  EXPECT_EQ(failure("maintenance_uninstall", {{"id", engine.registry_id}, {"confirmedClosed", false}}), closed_uninstall);
  EXPECT_EQ(failure("maintenance_uninstall", {{"id", 999}, {"confirmedClosed", false}}), closed_uninstall);
  for (const char* action : {"recover", "restore", "purge"})
    EXPECT_EQ(failure("maintenance_removal", removal("unknown", action, false)), closed) << action;
  EXPECT_EQ(failure("maintenance_removal", removal("unknown", "purge", true, false)), permanent);
  // The object form with a null value means the same as the plain text "purge", so it needs the
  // permanent confirmation as well.
  EXPECT_EQ(failure("maintenance_removal", {{"id", "unknown"}, {"action", {{"purge", nullptr}}},
                                            {"confirmedClosed", true}, {"confirmedPermanent", false}}),
            permanent);
  // restore ignores the permanent confirmation and reaches the lock.
  EXPECT_EQ(failure("maintenance_removal", removal("unknown", "restore", true, false))["message"], kLockHeld);
  EXPECT_EQ(open_operations(), 0u);
  EXPECT_EQ(text("SELECT count(*) FROM installations"), "1");
}

TEST_F(MaintenanceCommands, ArgumentsOutsideTheirShapeNeverReachTheBody) {
  // Action names are case-sensitive. A refused argument answers with a bare JSON string, while a
  // failure in the body answers with an object holding a code, and the checks here rely on that
  // difference.
  const std::string refused = call("maintenance_removal", removal("x", "Restore")).json;
  EXPECT_TRUE(json::parse(refused).get<std::string>().starts_with("invalid args `action` for command `maintenance_removal`"))
      << refused;
  // Each key alone would be a valid action, but an enumeration value must have exactly one.
  const json two_keys = {{"id", "x"}, {"action", {{"purge", nullptr}, {"restore", nullptr}}},
                         {"confirmedClosed", true}, {"confirmedPermanent", true}};
  EXPECT_TRUE(json::parse(call("maintenance_removal", two_keys).json).is_string());
  EXPECT_TRUE(json::parse(call("maintenance_uninstall", {{"id", 1}}).json).is_string());

  // Everything except the replacement is well formed, so that an error can only concern the part
  // under test.
  const auto replace = [&](json replacement) {
    return json{{"id", 1}, {"source", {{"repository", {{"kind", "local"}, {"path", "/m"}}}, {"trusted_root", "/r"},
                                       {"channel", "stable"}}},
                {"replacement", std::move(replacement)}, {"maximumInstalledBytes", 1}};
  };
  states_.set_app(placeholder_state<AppHandle>());  // never reached: the arguments fail first
  const std::string prefix = "invalid args `replacement` for command `maintenance_replace`: ";
  // The third case lacks both `kind` and `expected_sha256` but is told about `kind`, which has to
  // be known before the other fields can be judged.
  const std::pair<json, std::string> replacements[] = {
      {{{"kind", "upgrade"}, {"release_id", "zoq-1.3.0"}}, "missing field `expected_sha256`"},
      {{{"kind", "upgrade"}, {"expected_sha256", "ab"}}, "missing field `release_id`"},
      {{{"release_id", "zoq-1.3.0"}}, "missing field `kind`"},
      {{{"kind", "reinstall"}}, "unknown variant `reinstall`, expected `repair` or `upgrade`"},
  };
  for (const auto& [replacement, reason] : replacements)
    EXPECT_EQ(json::parse(call("maintenance_replace", replace(replacement)).json), prefix + reason) << replacement;
}

TEST_F(MaintenanceCommands, UninstallRefusesWhatItMustNotRemove) {
  const Installed engine = install_ok();
  const fs::path local = dir_ / "local";
  // A bare registry row, like that of a local build: no installation journal stands behind it, so
  // nothing proves which files the launcher may delete.
  sql("INSERT INTO installations(binary_dir, sdk_root, is_default) VALUES ('" + local.string() + "', NULL, 0)");
  const std::string local_id = text("SELECT max(id) FROM installations");
  EXPECT_EQ(failure("maintenance_uninstall", {{"id", std::stoll(local_id)}, {"confirmedClosed", true}}),
            error("blocked", "removal blocked: installation has no completed authenticated ownership journal"));
  // An id no row holds is named so, and gets no lease file.
  const std::int64_t next = static_cast<std::int64_t>(std::stoll(local_id)) + 1;
  // Covers zero, a negative id, the first id after the highest in use, and the largest 64-bit
  // value. Creating a lease file for each such request would leave files behind that belong to no
  // engine.
  for (const std::int64_t unknown : {std::int64_t{0}, std::int64_t{-5}, next, std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(failure("maintenance_uninstall", {{"id", unknown}, {"confirmedClosed", true}}),
              error("blocked", "removal blocked: no installation has registry id " + std::to_string(unknown)));
    EXPECT_FALSE(fs::exists(data() / "engine-leases" / (std::to_string(unknown) + ".lock"))) << unknown;
  }
  EXPECT_EQ(open_operations(), 0u);

  const std::string project = "d2d4f1c2-7a4e-4c39-9d6f-0a1b2c3d4e5f";
  // The link to the engine is enough to block the removal; the manifest path does not need to
  // exist.
  sql("INSERT INTO projects(id, manifest_path, name, engine_version, installation_id) VALUES ('" + project +
      "', '/p/zoqProject', 'P', '1.2.3', " + std::to_string(engine.registry_id) + ")");
  EXPECT_EQ(failure("maintenance_uninstall", {{"id", engine.registry_id}, {"confirmedClosed", true}}),
            error("blocked", "removal blocked: project " + project + " still references this installation"));
  // "-" means that no removal job was written: the refusal comes before the journal and before the
  // tree is touched.
  EXPECT_EQ(removal_state(engine.uuid), "-");
  EXPECT_TRUE(fs::is_directory(engines() / engine.uuid));
}

TEST_F(MaintenanceCommands, AManagedInstallationIsQuarantinedRestoredAndPurged) {
  const Installed first = install_ok();
  // The second installation is there to take over the default, and later to show that a restore
  // does not take it back.
  const Installed other = install_ok();
  const json uninstall = {{"id", first.registry_id}, {"confirmedClosed", true}};
  EXPECT_TRUE(ok("maintenance_uninstall", uninstall).is_null());
  EXPECT_EQ(removal_state(first.uuid), "quarantined");
  EXPECT_TRUE(fs::is_directory(quarantine(first.uuid)));
  EXPECT_FALSE(fs::exists(engines() / first.uuid));
  // The default moved to the installation that remains.
  EXPECT_EQ(text("SELECT group_concat(id || ':' || is_default) FROM installations"),
            std::to_string(other.registry_id) + ":1");

  EXPECT_TRUE(ok("maintenance_removal", removal(first.uuid, "restore")).is_null());
  EXPECT_EQ(removal_state(first.uuid), "restored");
  const std::string restored = text("SELECT registry_id FROM managed_installations WHERE installation_uuid = '" +
                                    first.uuid + "'");
  // A restore registers the tree under a new id, above that of the installation made after it, and
  // the old id is not used again. Callers must read the new id before they can uninstall once
  // more.
  EXPECT_GT(std::stoll(restored), other.registry_id);
  EXPECT_EQ(text("SELECT is_default FROM installations WHERE id = " + restored), "0");

  // A second removal reuses the restored row.
  EXPECT_TRUE(ok("maintenance_uninstall", {{"id", std::stoll(restored)}, {"confirmedClosed", true}}).is_null());
  // One row in all, now carrying the new registry id: the job is keyed by the uuid, so a second
  // removal updates it instead of adding another.
  EXPECT_EQ(text("SELECT count(*) || ':' || registry_id FROM removal_jobs"), "1:" + restored);

  // A file the installation never had stops the purge before anything is journaled or deleted.
  zoq::testing::write_file(quarantine(first.uuid) / "bin" / "stray.txt", "x");
  EXPECT_EQ(failure("maintenance_removal", removal(first.uuid, "purge")),
            error("metadata", "invalid distribution metadata: bin/stray.txt: unexpected installed file or link "
                              "(1 integrity issues)"));
  // The refused purge leaves the job quarantined, so it can simply be repeated once the stray file
  // is gone.
  EXPECT_EQ(removal_state(first.uuid), "quarantined");
  fs::remove(quarantine(first.uuid) / "bin" / "stray.txt");

  EXPECT_TRUE(ok("maintenance_removal", removal(first.uuid, "purge")).is_null());
  EXPECT_EQ(removal_state(first.uuid), "purged");
  EXPECT_FALSE(fs::exists(quarantine(first.uuid)));
  const json snapshot = ok("maintenance_snapshot");
  // Only the other engine is still registered, while the purged one remains visible as a finished
  // removal.
  EXPECT_EQ(snapshot["engines"].size(), 1u);
  EXPECT_EQ(snapshot["removals"][0]["state"], "purged");

  // A purged job is final. Each action looks for a job in a state it can work on and names its own
  // kind when it finds none.
  const std::pair<const char*, const char*> refusals[] = {{"recover", "no pending removal with this ID"},
                                                          {"restore", "no restorable removal with this ID"},
                                                          {"purge", "no purgeable removal with this ID"}};
  for (const auto& [action, message] : refusals)
    EXPECT_EQ(failure("maintenance_removal", removal(first.uuid, action)),
              error("blocked", std::string("removal blocked: ") + message));
  EXPECT_EQ(open_operations(), 0u);
}

TEST_F(MaintenanceCommands, ATamperedQuarantineIsNeitherRestoredNorPurged) {
  const Installed engine = install_ok();
  ok("maintenance_uninstall", {{"id", engine.registry_id}, {"confirmedClosed", true}});
  // The path is one the release does contain, so only a check of the contents can notice the
  // change.
  zoq::testing::write_file(quarantine(engine.uuid) / "version.txt", "9.9.9\n");
  // Both actions can be tried on the same tree because a refusal changes neither the files nor the
  // job's state.
  for (const char* action : {"restore", "purge"}) {
    const json refused = failure("maintenance_removal", removal(engine.uuid, action));
    EXPECT_TRUE(refused["message"].get<std::string>().starts_with("invalid distribution metadata: ")) << refused;
    EXPECT_EQ(removal_state(engine.uuid), "quarantined");
  }
  EXPECT_TRUE(fs::exists(quarantine(engine.uuid) / "version.txt"));
}

TEST_F(MaintenanceCommands, AnUninstallStoppedBeforeTheMoveIsResumedByRecover) {
  const Installed engine = install_ok();
  ok("maintenance_uninstall", {{"id", engine.registry_id}, {"confirmedClosed", true}});
  // As if the launcher stopped between the unregistration and the rename.
  fs::rename(quarantine(engine.uuid), engines() / engine.uuid);
  // Together with the rename this makes the journal say "pending" while the tree is still in its
  // live place and the registry row is already gone.
  sql("UPDATE removal_jobs SET state = 'pending'");
  // Passes false for the permanent confirmation: recover finishes the move into quarantine and
  // deletes nothing, so it does not ask for it.
  EXPECT_TRUE(ok("maintenance_removal", removal(engine.uuid, "recover", true, false)).is_null());
  EXPECT_EQ(removal_state(engine.uuid), "quarantined");
  EXPECT_TRUE(fs::is_directory(quarantine(engine.uuid)));
}

TEST_F(MaintenanceCommands, RecoveryGivesEachPendingJobItsOutcome) {
  const Installed published = install_ok();
  const Installed tampered = install_ok();
  const Installed renamed = install_ok();
  ASSERT_FALSE(install(1));  // stopped during staging: a pending row and no tree
  // Must be read before the other jobs are set back to pending below. Until then this is the only
  // pending row, so the query needs no further condition.
  const std::string stopped = text("SELECT id FROM installation_jobs WHERE state = 'pending'");
  for (const Installed* i : {&published, &tampered, &renamed}) unpublish(*i);
  zoq::testing::write_file(engines() / tampered.uuid / "version.txt", "9.9.9\n");
  // The tree is intact here, but the journal now names another release than the one installed in
  // it.
  sql("UPDATE installation_jobs SET release_id = 'zoq-9.9.9' WHERE id = '" + renamed.uuid + "'");
  // A well-formed UUID in capitals is still refused as a journal id. Its target is not even JSON,
  // yet the outcome is about the id, so the id is checked before the target is read.
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  sql("INSERT INTO installation_jobs(id, release_id, target_json, components_json, state) VALUES ('" + upper +
      "', 'zoq-1.2.3', 'not json', '[]', 'pending')");
  sql("INSERT INTO installation_jobs(id, release_id, target_json, components_json, state) VALUES "
      "('00000000-0000-0000-0000-000000000000', 'zoq-1.2.3', '{}', '[]', 'pending')");
  // Examined newest first, equal times by ascending id.
  sql("UPDATE installation_jobs SET created_at = CASE id WHEN '" + published.uuid + "' THEN 50 WHEN '" + stopped +
      "' THEN 40 WHEN '" + tampered.uuid + "' THEN 30 WHEN '" + renamed.uuid + "' THEN 20 ELSE 10 END");

  // The times 50, 40, 30 and 20 fix the first four places. The last two rows share time 10 and
  // follow by id, where "00" sorts before "0F".
  const json outcomes = ok("maintenance_recover");
  ASSERT_EQ(outcomes.size(), 6u) << outcomes;
  // Recovery registers the tree anew, so the id has to be read from the journal afterwards; the
  // one in `published` belonged to the deleted row.
  const std::int64_t registered = std::stoll(text("SELECT registry_id FROM installation_jobs WHERE id = '" +
                                                  published.uuid + "'"));
  EXPECT_EQ(outcomes[0], json({{"id", published.uuid}, {"state", "completed"},
                               {"detail", "Registered engine #" + std::to_string(registered)}}));
  EXPECT_EQ(outcomes[1], json({{"id", stopped}, {"state", "interrupted"},
                               {"detail", "No published tree; retry installation. Staging files are preserved."}}));
  EXPECT_EQ(outcomes[2]["id"], tampered.uuid);
  EXPECT_EQ(outcomes[2]["state"], "blocked");
  EXPECT_TRUE(outcomes[2]["detail"].get<std::string>().starts_with("invalid distribution metadata: ")) << outcomes[2];
  EXPECT_EQ(outcomes[3], json({{"id", renamed.uuid}, {"state", "blocked"},
                               {"detail", "Release identity differs from journal"}}));
  EXPECT_EQ(outcomes[4], json({{"id", "00000000-0000-0000-0000-000000000000"}, {"state", "blocked"},
                               {"detail", "Invalid journal UUID"}}));
  EXPECT_EQ(outcomes[5], json({{"id", upper}, {"state", "blocked"}, {"detail", "Invalid journal UUID"}}));

  EXPECT_EQ(job_state(published.uuid), "completed");
  EXPECT_EQ(job_state(stopped), "interrupted");
  // A blocked job stays pending in the journal, so it can be examined again after the cause is
  // removed. Completed and interrupted jobs are settled.
  EXPECT_EQ(job_state(tampered.uuid), "pending");
  EXPECT_EQ(text("SELECT count(*) FROM installations"), "1");

  // Only what stayed pending is reported again.
  const json again = ok("maintenance_recover");
  std::vector<std::string> ids;
  // The two settled jobs are missing and the remaining four keep their order.
  for (const auto& o : again) ids.push_back(o["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{tampered.uuid, renamed.uuid, "00000000-0000-0000-0000-000000000000", upper}));
  EXPECT_EQ(open_operations(), 0u);
}

TEST_F(MaintenanceCommands, RecoveryStopsAtAnUnreadableJournalOrAHeldLock) {
  EXPECT_EQ(ok("maintenance_recover"), json::array());
  const Installed first = install_ok();
  const Installed second = install_ok();
  unpublish(first);
  unpublish(second);
  // Valid JSON, but not a complete target. With a good id this stops the whole command, whereas a
  // bad id merely blocks its own job. Time 1 makes it the older row, so it is reached second.
  sql("UPDATE installation_jobs SET created_at = 1, target_json = '{\"path\":\"r\"}' WHERE id = '" + second.uuid + "'");
  sql("UPDATE installation_jobs SET created_at = 2 WHERE id = '" + first.uuid + "'");
  const json failed = failure("maintenance_recover");
  EXPECT_EQ(failed["code"], "metadata") << failed;
  // The newer row was completed before the walk stopped, and stays so.
  EXPECT_EQ(job_state(first.uuid), "completed");
  EXPECT_EQ(job_state(second.uuid), "pending");

  zoq::testing::LockHolder other(data() / "installation-transactions.lock", true);
  // The broken row is still pending and would give a "metadata" error. The answer is "io", so the
  // lock is taken before any job is read.
  EXPECT_EQ(failure("maintenance_recover"), error("io", kLockHeld));
  EXPECT_EQ(open_operations(), 0u);
}

}  // namespace
}  // namespace zoq::desktop
