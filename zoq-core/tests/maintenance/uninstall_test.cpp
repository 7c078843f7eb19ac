// Uninstall into quarantine and `recover`, over a real database, real trees,
// real locks held by this process and real processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <functional>
#include <memory>

#include "managed_fixture.hpp"
#include "zoq/core/engine/engine_lease.hpp"
#include "zoq/core/lock_files.hpp"
#include "zoq/core/maintenance/quarantine.hpp"
#include "zoq/core/maintenance/removal_actions.hpp"
#include "zoq/storage/job_queries.hpp"
#include "zoq/storage/removal_queries.hpp"
#include "zoq/testing/log_capture.hpp"
#include "zoq/testing/running_process.hpp"

namespace zoq::core::maintenance {
namespace {

using namespace test;

// Fixture for uninstalling into quarantine and recovering an interrupted uninstall. The tests
// register a managed engine, run uninstall_engine_installation or recover_removal on it, and judge
// the result by three things that must agree: the returned text, the trees on disk and the rows in
// the database. A removal first records a pending job, then moves the tree, then marks the job
// quarantined, and recovery picks up a job left pending between those steps. Process IDs are
// passed in by the test, and the locks are taken again afterwards to show that nothing kept them.
class Uninstall : public ManagedFixture {
 protected:
  // Turns success and error into one string, so a single comparison checks both that a call was
  // refused and the exact reason.
  std::string outcome(const std::expected<void, RemovalError>& result) {
    return result ? std::string("success") : result.error().display();
  }
  // The quarantine is a sibling of the engine trees and carries the installation UUID, so each
  // UUID has exactly one possible place.
  fs::path quarantine(const std::string& uuid) { return engines() / (".zoq-removed-" + uuid); }
};

TEST_F(Uninstall, MovesTheTreeUnregistersAndElectsANewDefault) {
  // Two engines are needed: removing the first must leave one that can become the default.
  const auto a = add_managed(kUuid);
  const auto b = add_managed(kOtherUuid);
  // The process list is empty, so the check for processes using the tree has nothing to refuse.
  ASSERT_EQ(outcome(uninstall_engine_installation(paths, *pool, a.registry_id, processes_of({}))), "success");
  EXPECT_FALSE(fs::exists(a.root));
  EXPECT_TRUE(fs::exists(quarantine(kUuid) / "bin" / "zoqEditor.exe"));
  EXPECT_EQ(removal_state(kUuid), "quarantined");
  const auto rows = pool->call(
      [](storage::Connection& c) -> std::expected<std::vector<storage::InstallationRecord>, storage::StorageError> {
        storage::Statement s = ZOQ_TRY(c.prepare("SELECT id, binary_dir, sdk_root, is_default FROM installations"));
        return s.fetch_all<storage::InstallationRecord>();
      });
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, b.registry_id);
  // With one row left, the smallest remaining id is b's, so the election picks b.
  EXPECT_TRUE((*rows)[0].is_default);
  EXPECT_EQ(count("managed_installations"), 1);
  const auto restorable = storage::storage_find_restorable_installation_job(*pool, kUuid);
  ASSERT_TRUE(restorable) << restorable.error().display();
  // The completed job outlives the uninstall so that the engine can be restored, but its link to
  // the deleted registry row is cleared.
  EXPECT_EQ(restorable->registry_id, std::nullopt);
  // Both locks were released.
  EXPECT_TRUE(lock_installation_transactions(paths.data));
  // Even a shared lease left behind would make this exclusive request fail.
  EXPECT_TRUE(engine::acquire_engine_lease(paths.data, a.registry_id, engine::LeaseMode::Exclusive));
}

// The statements are the journal's contract and run exactly as written.
TEST_F(Uninstall, RunsTheJournalStatementsWordForWord) {
  const auto a = add_managed(kUuid);
  add_managed(kOtherUuid);
  std::vector<std::string> statements;
  {
    // The capture starts after the setup, so statements run by add_managed are not in it, and its
    // texts are copied out before the scope ends.
    testing::LogCapture log(log::Level::Debug);
    ASSERT_EQ(outcome(uninstall_engine_installation(paths, *pool, a.registry_id, processes_of({}))), "success");
    statements = log.texts("statement executed", "statement");
  }
  // A job counts as proof of ownership when registry id, UUID, release id and archive hash all
  // agree between the two tables; any mismatch gives no row.
  const std::string journal =
      "SELECT j.id, j.release_id, j.target_json, j.components_json, j.state, j.registry_id, j.created_at, j.updated_at\n"
      "             FROM installation_jobs j JOIN managed_installations m\n"
      "             ON m.registry_id = j.registry_id AND m.installation_uuid = j.id AND m.release_id = j.release_id\n"
      "             WHERE j.registry_id = ? AND j.state = 'completed' AND m.release_sha256 = "
      "json_extract(j.target_json, '$.sha256')";
  // The insert selects from the live rows, so a failed guard inserts nothing and RETURNING yields
  // no row. On a conflicting id the update applies just to a job in state 'restored', which lets a
  // restored engine be uninstalled again under the same UUID; a pending or quarantined job is left
  // as it is.
  const std::string upsert =
      "INSERT INTO removal_jobs(id, registry_id, root_path, release_id, state)\n"
      "             SELECT m.installation_uuid, m.registry_id, m.root_path, m.release_id, 'pending'\n"
      "             FROM managed_installations m\n"
      "             JOIN installation_jobs j ON j.id = m.installation_uuid AND j.registry_id = m.registry_id\n"
      "             JOIN installations i ON i.id = m.registry_id\n"
      "             WHERE m.registry_id = ? AND m.installation_uuid = ? AND m.root_path = ?\n"
      "             AND i.sdk_root = m.root_path AND j.state = 'completed'\n"
      "             AND j.release_id = m.release_id AND json_extract(j.target_json, '$.sha256') = m.release_sha256\n"
      "             AND NOT EXISTS (SELECT 1 FROM projects WHERE installation_id = m.registry_id)\n"
      "             ON CONFLICT(id) DO UPDATE SET registry_id=excluded.registry_id, root_path=excluded.root_path, "
      "release_id=excluded.release_id, state='pending', purge_paths_json=NULL, updated_at=unixepoch()\n"
      "             WHERE removal_jobs.state='restored'\n"
      "             RETURNING *";
  // The statement changes nothing while a default exists. On an empty table MIN(id) is NULL, which
  // matches no row.
  const std::string reelect =
      "UPDATE installations SET is_default = 1\n"
      "            WHERE id = (SELECT MIN(id) FROM installations)\n"
      "            AND NOT EXISTS (SELECT 1 FROM installations WHERE is_default = 1)";
  // The state guard makes the step one-way: running it again for a quarantined job matches no row.
  const std::string quarantined =
      "UPDATE removal_jobs SET state = 'quarantined', updated_at = unixepoch() WHERE id = ? AND state = 'pending'";
  // Whole strings are compared, line breaks and indentation included. Other statements may also
  // run, and their order is not checked.
  for (const std::string* text : {&journal, &upsert, &reelect, &quarantined})
    EXPECT_NE(std::find(statements.begin(), statements.end(), *text), statements.end()) << *text;
}

TEST_F(Uninstall, BindsTheRegistryRowsRootAsStored) {
  // Another spelling of the planned root: the plan compares components, the
  // journal's guard compares the stored text.
  const auto a = add_managed(kUuid);
  // A doubled separator, as in /e//uuid for /e/uuid, names the same directory but differs as text.
  // Binding the planned spelling instead of the stored one would make root_path = ? match no row.
  const std::string stored = engines().native() + "//" + kUuid;
  sql([&](storage::Connection& c) -> std::expected<void, storage::StorageError> {
    // Both tables get the same spelling, because the insert also requires i.sdk_root =
    // m.root_path.
    ZOQ_TRY(c.execute("UPDATE installations SET sdk_root = ?, binary_dir = ? WHERE id = ?", stored, stored + "/bin",
                      a.registry_id));
    ZOQ_TRY(c.execute("UPDATE managed_installations SET root_path = ? WHERE registry_id = ?", stored, a.registry_id));
    return {};
  });
  ASSERT_EQ(outcome(uninstall_engine_installation(paths, *pool, a.registry_id, processes_of({}))), "success");
  EXPECT_EQ(removal_state(kUuid), "quarantined");
}

// All cases share one installation, so each refusal must leave it whole and the loop must undo
// each arrangement before the next case.
TEST_F(Uninstall, EachRefusalLeavesTreeRowsAndLocksAsTheyWere) {
  const auto a = add_managed(kUuid);
  struct Case {
    std::string name;
    // The returned value owns whatever must stay alive during the uninstall, a process or a lock.
    // It is empty when the arrangement is just rows or files.
    std::function<std::any()> arrange;
    std::string text;
  };
  testing::write_file(tmp / "sleep", "");
  // copy_file without options fails when the target exists, so the file must be gone before the
  // copy.
  fs::remove(tmp / "sleep");
  fs::copy_file("/bin/sleep", tmp / "sleep");
  fs::permissions(tmp / "sleep", fs::perms::owner_all);
  const std::vector<Case> cases{
      {"project associated",
       [&] {
         // The project lies outside the tree, so its installation id alone must block the removal.
         add_project("p-1", tmp / "p1" / "zoqProject", a.registry_id);
         return std::any();
       },
       "removal blocked: project p-1 still references this installation"},
      {"project inside the tree",
       [&] {
         // The reverse: no installation id is set, and the path inside the tree must block.
         add_project("p-2", a.root / "Projects" / "zoqProject", std::nullopt);
         return std::any();
       },
       "removal blocked: project p-2 still references this installation"},
      {"local build inside the tree",
       [&] {
         add_local(a.root / "Output" / "Bin");
         return std::any();
       },
       "removal blocked: another registered engine refers to this tree"},
      {"process working inside",
       [&] {
         // The program file lies outside the tree and just its working directory is inside. The
         // shared pointer is there because std::any accepts only copyable values.
         auto p = std::make_shared<testing::RunningProcess>(std::vector<std::string>{(tmp / "sleep").native(), "60"},
                                                            a.binary_dir);
         return std::any(p);
       },
       "removal blocked: process {pid} is using the installation; close it first"},
      {"program running from inside",
       [&] {
         // Here the program file is inside the tree and the working directory outside, so the two
         // process cases test separate conditions.
         fs::copy_file(tmp / "sleep", a.binary_dir / "tool");
         auto p = std::make_shared<testing::RunningProcess>(
             std::vector<std::string>{(a.binary_dir / "tool").native(), "60"}, tmp.path());
         return std::any(p);
       },
       "removal blocked: process {pid} is using the installation; close it first"},
      {"quarantine already there",
       [&] {
         // An existing directory at the target must be refused, not merged into or replaced.
         fs::create_directories(quarantine(kUuid));
         return std::any();
       },
       "removal blocked: managed installation paths do not match the removal intent"},
      {"tool holding its lease",
       [&] {
         // A shared lease is enough to block, since the uninstall needs an exclusive one. Error 11
         // is EAGAIN on Linux: the attempt fails at once instead of waiting.
         auto lease = engine::acquire_engine_lease(paths.data, a.registry_id, engine::LeaseMode::Shared);
         return std::any(std::make_shared<LockFile>(std::move(*lease)));
       },
       "Resource temporarily unavailable (os error 11)"},
      {"another installation change",
       [&] {
         auto lock = lock_installation_transactions(paths.data);
         return std::any(std::make_shared<LockFile>(std::move(*lock)));
       },
       "Resource temporarily unavailable (os error 11)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must stay in scope across the uninstall, or the lock or process would be gone before it
    // could block.
    std::any held = c.arrange();
    std::vector<pid_t> pids;
    std::string expected = c.text;
    // The pointer form of any_cast gives null for another type, so the lock and row cases pass an
    // empty process list.
    if (auto* p = std::any_cast<std::shared_ptr<testing::RunningProcess>>(&held)) {
      pids.push_back((*p)->pid());
      expected.replace(expected.find("{pid}"), 5, std::to_string((*p)->pid()));
    }
    EXPECT_EQ(outcome(uninstall_engine_installation(paths, *pool, a.registry_id, processes_of(pids))), expected);
    // Let go before the checks below; otherwise the test's own lock or lease would make them fail.
    held.reset();
    EXPECT_TRUE(fs::exists(a.binary_dir / "zoqEditor.exe"));
    // No job row may remain, or a later recovery would find a removal that was refused.
    EXPECT_EQ(count("removal_jobs"), 0);
    EXPECT_EQ(count("managed_installations"), 1);
    EXPECT_TRUE(lock_installation_transactions(paths.data));
    EXPECT_TRUE(engine::acquire_engine_lease(paths.data, a.registry_id, engine::LeaseMode::Exclusive));
    sql([](storage::Connection& c) { return c.execute("DELETE FROM projects"); });
    // Drops the local build of its case; the managed row has an sdk_root and survives.
    sql([&](storage::Connection& c) { return c.execute("DELETE FROM installations WHERE sdk_root IS NULL"); });
    fs::remove_all(quarantine(kUuid));
  }
  // A local build has no managed_installations row, so the journal query joins to nothing and
  // ownership cannot be shown.
  const auto local = add_local(tmp / "local-build");
  EXPECT_EQ(outcome(uninstall_engine_installation(paths, *pool, local, processes_of({}))),
            "removal blocked: installation has no completed authenticated ownership journal");
}

TEST_F(Uninstall, RecoverFinishesAnUninstallStoppedBeforeOrAfterTheMove) {
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "stopped after the move" : "stopped after the record");
    const auto a = add_managed(kUuid);
    // Writes the pending job and nothing else, which is the state of an uninstall stopped right
    // after its record.
    auto job = storage::storage_record_removal(*pool, a.registry_id, kUuid, a.root.native());
    ASSERT_TRUE(job) << job.error().display();
    // Doing the move by hand gives the second stopping point: tree in quarantine, job still
    // pending.
    if (moved) fs::rename(a.root, quarantine(kUuid));
    EXPECT_EQ(removal_state(kUuid), "pending");
    // An ID without a pending job is refused, and the success that follows shows the real job was
    // not disturbed.
    EXPECT_EQ(outcome(recover_removal(paths, *pool, "0F8FAD5B-D9CB-469F-A165-70867728950E", processes_of({}))),
              "removal blocked: no pending removal with this ID");
    EXPECT_EQ(outcome(recover_removal(paths, *pool, kUuid, processes_of({}))), "success");
    EXPECT_EQ(removal_state(kUuid), "quarantined");
    EXPECT_FALSE(fs::exists(a.root));
    EXPECT_TRUE(fs::exists(quarantine(kUuid) / "bin" / "zoqEditor.exe"));
    // The job is now quarantined, no longer pending, so a second recovery finds nothing to finish.
    EXPECT_EQ(outcome(recover_removal(paths, *pool, kUuid, processes_of({}))),
              "removal blocked: no pending removal with this ID");

    // A quarantine repeated for the finished job moves nothing and counts nothing.
    auto paths_of = plan_engine_quarantine(engines(), kUuid, a.root);
    auto locks = take_removal_locks(paths, a.registry_id);
    ASSERT_TRUE(locks);
    // The job value dates from when the row was pending. The call also takes ownership of the
    // locks, so they must be released on this failure too, as the check at the end shows.
    auto again = quarantine_engine_installation(*pool, *job, *paths_of, std::move(*locks), processes_of({}));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), storage::StorageError::row_not_found().display());
    EXPECT_TRUE(lock_installation_transactions(paths.data));

    // The next round registers the same UUID again, so both job rows and the quarantined tree have
    // to go.
    sql([](storage::Connection& c) { return c.execute_batch("DELETE FROM removal_jobs; DELETE FROM installation_jobs;"); });
    fs::remove_all(quarantine(kUuid));
  }
}

TEST_F(Uninstall, ARecoveryRefusesBothPlacesOrNeither) {
  const auto a = add_managed(kUuid);
  ASSERT_TRUE(storage::storage_record_removal(*pool, a.registry_id, kUuid, a.root.native()));
  // The tree is still in place, so now both paths exist and recovery cannot tell which one is the
  // engine.
  fs::create_directories(quarantine(kUuid));
  EXPECT_EQ(outcome(recover_removal(paths, *pool, kUuid, processes_of({}))),
            "removal blocked: ambiguous removal state; both paths exist or both are missing");
  // The directory is empty, so a plain remove is enough; deleting the tree as well gives the case
  // where neither path exists.
  fs::remove(quarantine(kUuid));
  fs::remove_all(a.root);
  EXPECT_EQ(outcome(recover_removal(paths, *pool, kUuid, processes_of({}))),
            "removal blocked: ambiguous removal state; both paths exist or both are missing");
  // A refused recovery keeps the job pending, so it can still be found by a later attempt.
  EXPECT_EQ(removal_state(kUuid), "pending");
}

}  // namespace
}  // namespace zoq::core::maintenance
