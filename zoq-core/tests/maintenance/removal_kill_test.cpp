// Uninstall, restore and purge killed by SIGKILL at each of their journaled
// steps in a real child process, over real published installations and a
// real database; then the same action run again in this process. Between the
// two and after, the rows and the trees must agree: the installation is
// registered at its root, or unregistered with its tree intact in exactly one
// place, or being purged with nothing left that the purge journal does not
// list; the installation beside it is never touched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "managed_fixture.hpp"
#include "published_fixture.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/core/maintenance/quarantine.hpp"
#include "zoq/core/maintenance/quarantine_inventory.hpp"
#include "zoq/core/maintenance/removal_actions.hpp"
#include "zoq/storage/removal_queries.hpp"
#include "zoq/testing/kill_harness.hpp"

namespace zoq::core::maintenance {
namespace {

using namespace test;

// The parent passes the numeric value through the environment and the child casts it back. Both
// are the same binary, so the numbers agree.
enum class Flow { uninstall, restore, purge };

// `target` depends on the flow: uninstall takes the registry id in decimal, which is parsed here,
// while restore and purge take the installation UUID that is also the id of the removal job.
std::expected<void, RemovalError> run_flow(const ApplicationPaths& paths, const storage::Pool& pool, Flow flow,
                                           const std::string& target) {
  switch (flow) {
    case Flow::uninstall:
      return uninstall_engine_installation(paths, pool, std::stoll(target), processes_of({}));
    case Flow::restore:
      return restore_removal(paths, pool, target, processes_of({}));
    case Flow::purge:
      return purge_removal(paths, pool, target, processes_of({}));
  }
  return {};
}

// The killed action runs here: this binary again, filtered to this test.
TEST(RemovalKillChild, RunsTheNamedAction) {
  // Only the kill test below sets this variable, so an ordinary run of the whole suite skips this
  // test.
  const char* home = std::getenv("ZOQ_REMOVAL_CHILD_HOME");
  if (home == nullptr) GTEST_SKIP() << "runs only as the child of a kill test";
  // The hook goes in before the storage is opened, so no step of the action can pass its point
  // without it.
  ASSERT_TRUE(testing::install_kill_point_hook());
  const fs::path dir(home);
  // The same three directories that PublishedHome derives from its own directory, so the child
  // works on the parent's database and trees.
  auto state = open_application_storage(ApplicationPaths::under(dir / "data", dir / "config", dir / "cache"));
  ASSERT_TRUE(state) << state.error().display();
  const auto flow = static_cast<Flow>(std::atoi(std::getenv("ZOQ_REMOVAL_CHILD_FLOW")));
  auto done = run_flow(state->paths, state->pool, flow, std::getenv("ZOQ_REMOVAL_CHILD_TARGET"));
  // A child killed at its point never gets here. The check reports an action that failed before
  // reaching it.
  ASSERT_TRUE(done) << done.error().display();
}

std::string outcome(const std::expected<void, RemovalError>& result) {
  return result ? std::string("success") : result.error().display();
}

// What the rows and trees of `victim` say, as "<job state> <where the tree
// is>", after checking that they agree and that `bystander` is whole.
std::string settled(PublishedHome& home, const install::CreatedInstallation& victim,
                             const install::CreatedInstallation& bystander) {
    const std::string& id = victim.installed.manifest.installation_id;
    const fs::path root = victim.installed.root;
    // The quarantine is a sibling of the root in the engines directory, named by the prefix and
    // the UUID, so the uninstall can move the tree with one rename.
    const fs::path quarantine = root.parent_path() / (std::string(kQuarantinePrefix) + id);
    // If a query fails, `sql` reports it and returns, and the fields not yet read keep their zeros
    // or empty text.
    struct Rows {
      std::string state;
      std::int64_t managed = 0, at_root = 0, linked = 0, coherent = 0, defaults = 0, bystander = 0;
    } rows;
    home.sql([&](storage::Connection& c) -> std::expected<void, storage::StorageError> {
      const auto scalar = [&](const char* text, const auto&... args) -> std::expected<std::int64_t, storage::StorageError> {
        storage::Statement s = ZOQ_TRY(c.query(text, args...));
        return s.fetch_scalar<std::int64_t>();
      };
      storage::Statement state = ZOQ_TRY(c.query("SELECT state FROM removal_jobs WHERE id = ?", id));
      rows.state = ZOQ_TRY(state.fetch_scalar<std::string>());
      rows.managed = ZOQ_TRY(scalar("SELECT count(*) FROM managed_installations WHERE installation_uuid = ?", id));
      rows.at_root = ZOQ_TRY(scalar("SELECT count(*) FROM installations WHERE sdk_root = ?", root.native()));
      rows.linked = ZOQ_TRY(scalar("SELECT count(*) FROM installation_jobs WHERE id = ? AND registry_id IS NOT NULL", id));
      // The separate counts could each be 1 while the rows point at different registry ids. This
      // join yields 1 only if the registry row, the managed row and the installation job name one
      // another and both paths equal the root.
      rows.coherent = ZOQ_TRY(scalar(
          "SELECT count(*) FROM installations i JOIN managed_installations m ON m.registry_id = i.id "
          "JOIN installation_jobs j ON j.id = m.installation_uuid AND j.registry_id = i.id "
          "WHERE m.installation_uuid = ? AND i.sdk_root = m.root_path AND m.root_path = ?",
          id, root.native()));
      // One default must remain at every stage, whether the victim is registered or not.
      rows.defaults = ZOQ_TRY(scalar("SELECT count(*) FROM installations WHERE is_default = 1"));
      rows.bystander = ZOQ_TRY(scalar("SELECT count(*) FROM installations WHERE id = ?", bystander.record.id));
      return {};
    });
    EXPECT_EQ(rows.defaults, 1);
    EXPECT_EQ(rows.bystander, 1);
    EXPECT_TRUE(fs::exists(bystander.installed.binary_dir / "zoqEditor.exe"));

    const bool at_root = fs::exists(root), in_quarantine = fs::exists(quarantine);
    // The tree's place does not decide this. A pending uninstall may still have its tree at the
    // root although its registration is gone, and a restore has the tree back there before it
    // registers it again.
    const bool registered = rows.state == "restored";
    // Registered means all four rows at once; unregistered means none.
    EXPECT_EQ(rows.managed, registered ? 1 : 0);
    EXPECT_EQ(rows.at_root, registered ? 1 : 0);
    EXPECT_EQ(rows.linked, registered ? 1 : 0);
    EXPECT_EQ(rows.coherent, registered ? 1 : 0);

    const auto uuid = distribution::parse_uuid(id).value();
    const std::vector<std::string> components{"runtime"};
    const RemovalAudits audits = installation_audits();
    // No expected outcome contains "both", so a tree found in two places fails the caller's
    // comparison.
    std::string where = at_root && in_quarantine ? "both" : at_root ? "root" : in_quarantine ? "quarantine" : "none";
    // A tree being purged may already lack files of the release, so the audits used below would
    // refuse it. Its journal is the measure instead.
    if (rows.state == "purging" && in_quarantine) {
      // A half-deleted quarantine holds nothing its journal does not list.
      const auto journal = read_purge_journal(storage::storage_read_purge_journal(home.pool(), id).value()).value();
      const auto left = inventory_quarantine_tree(quarantine).value();
      for (const auto& [path, is_directory] : left) {
        // The kind must match as well as the path: a directory where the journal lists a file is
        // not covered by it.
        const auto listed = journal.find(path);
        EXPECT_TRUE(listed != journal.end() && listed->second == is_directory) << path;
      }
      // Every entry left is listed, so an equal count means that nothing was deleted yet and the
      // place stays "quarantine". Fewer entries than the journal has means that the deletion had
      // begun.
      if (left.size() < journal.size()) where = "partial";
    } else if (where == "root") {
      auto audited = audits.managed(home.engines(), uuid, home.release->target, components);
      EXPECT_TRUE(audited) << audited.error().display();
    } else if (where == "quarantine") {
      auto audited = audits.quarantined(home.engines(), uuid, home.release->target, components);
      EXPECT_TRUE(audited) << audited.error().display();
    }
    return rows.state + " " + where;
}

// Each case gets a fresh home, kills the action at one point, checks what is left, runs the action
// again here, checks the final state, and runs it once more to see that nothing remains to be
// done.
TEST(RemovalKill, EveryJournaledStepLeavesAStateTheSameActionFinishes) {
  struct Case {
    std::string point;
    Flow flow;
    std::string killed;  // what the kill leaves
    std::string finished;
  };
  // Read in order, the rows show the sequence each flow keeps. Uninstall records "pending" before
  // it moves the tree, restore records "restoring" before the move back and "restored" after it,
  // and purge stores its journal before the first deletion and "purged" after the last.
  const std::vector<Case> cases{
      {std::string(kRemovalRecordedPoint), Flow::uninstall, "pending root", "quarantined quarantine"},
      {std::string(kTreeQuarantinedPoint), Flow::uninstall, "pending quarantine", "quarantined quarantine"},
      {std::string(kRestoreRecordedPoint), Flow::restore, "restoring quarantine", "restored root"},
      {std::string(kTreeReturnedPoint), Flow::restore, "restoring root", "restored root"},
      {std::string(kPurgeJournalRecordedPoint), Flow::purge, "purging quarantine", "purged none"},
      {std::string(kTreeEntryRemovedPoint) + "@2", Flow::purge, "purging partial", "purged none"},
      {std::string(kQuarantineDeletedPoint), Flow::purge, "purging none", "purged none"},
  };
  // What a third run answers: the job has reached its final state, from which the same action can
  // no longer start.
  const std::map<Flow, std::string> none_left{{Flow::uninstall, "removal blocked: no pending removal with this ID"},
                                              {Flow::restore, "removal blocked: no restorable removal with this ID"},
                                              {Flow::purge, "removal blocked: no purgeable removal with this ID"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    PublishedHome home;
    const auto victim = home.install();
    const auto bystander = home.install();
    const std::string& id = victim.installed.manifest.installation_id;
    // Restore and purge start from a quarantined tree, so a complete uninstall is run first in
    // this process, with no kill point involved.
    if (c.flow != Flow::uninstall) {
      ASSERT_EQ(outcome(uninstall_engine_installation(home.paths, home.pool(), victim.record.id, processes_of({}))),
                "success");
    }
    // The path /proc/self/exe names the running test binary itself, and the filter narrows the
    // child to the one test that performs the action.
    const auto killed = testing::run_until_killed_at(
        {"/proc/self/exe", "--gtest_filter=RemovalKillChild.*"}, c.point,
        {"ZOQ_REMOVAL_CHILD_HOME=" + home.dir.path().native(),
         "ZOQ_REMOVAL_CHILD_FLOW=" + std::to_string(static_cast<int>(c.flow)),
         "ZOQ_REMOVAL_CHILD_TARGET=" + (c.flow == Flow::uninstall ? std::to_string(victim.record.id) : id)});
    // If the child ended in some other way, the state it left would say nothing about this point,
    // so the case stops here.
    ASSERT_TRUE(killed.reached) << killed.describe();
    EXPECT_EQ(settled(home, victim, bystander), c.killed);

    // The killed child's locks died with it; the repeat finishes the job.
    const Flow again = c.flow;
    // An uninstall is resumed by UUID through recover_removal. Its registration is already gone
    // once the job is pending, so the registry id the child was given no longer leads to the
    // installation.
    const std::string resumed = outcome(again == Flow::uninstall
                                            ? recover_removal(home.paths, home.pool(), id, processes_of({}))
                                            : run_flow(home.paths, home.pool(), again, id));
    EXPECT_EQ(resumed, "success");
    EXPECT_EQ(settled(home, victim, bystander), c.finished);
    const std::string repeated = outcome(again == Flow::uninstall
                                             ? recover_removal(home.paths, home.pool(), id, processes_of({}))
                                             : run_flow(home.paths, home.pool(), again, id));
    // A finished job must be refused by name, not quietly accepted a second time.
    EXPECT_EQ(repeated, none_left.at(again));
  }
}

}  // namespace
}  // namespace zoq::core::maintenance
