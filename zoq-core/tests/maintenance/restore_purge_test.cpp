// Restore and purge of quarantined installations over a real database and
// real trees. The tree audit here compares the tree with the files the
// fixture wrote; the installation library's own audits are tested with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "managed_fixture.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/core/engine/engine_lease.hpp"
#include "zoq/core/error_code.hpp"
#include "zoq/core/lock_files.hpp"
#include "zoq/core/maintenance/quarantine.hpp"
#include "zoq/core/maintenance/removal_actions.hpp"
#include "zoq/storage/job_queries.hpp"
#include "zoq/storage/removal_queries.hpp"
#include "zoq/storage/settings_queries.hpp"
#include "zoq/testing/mount_namespace.hpp"
#include "zoq/testing/running_process.hpp"

namespace zoq::core::maintenance {
namespace {

using namespace test;

// The files every fixture tree holds, relative to its root.
const std::map<std::string, std::string> kTreeFiles{{"bin/zoqEditor.exe", "editor"}, {"zoqInstallation.json", "{}"}};

// Maps the relative path of every regular file to its content and compares the whole map, so a
// missing, added or changed file is noticed. Directories are not recorded, so an empty one passes;
// the bind mount test below relies on that.
std::expected<void, distribution::DistributionError> compare_tree(const fs::path& tree) {
  std::map<std::string, std::string> found;
  std::error_code error;
  // The overloads with an error code end the walk instead of throwing. The code is looked at after
  // the loop because a walk cut short leaves an incomplete map.
  for (auto it = fs::recursive_directory_iterator(tree, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) found[fs::relative(it->path(), tree).native()] = testing::read_file(it->path());
  }
  if (error || found != kTreeFiles)
    return std::unexpected(distribution::distribution_error_invalid("installation tree does not match its inventory"));
  return {};
}

// The release id is fixed here, whatever the job's row says. The rollback test uses this to make
// receipt and journal disagree.
distribution::InstallationManifest receipt(const distribution::Uuid& uuid, const distribution::Target& target) {
  distribution::InstallationManifest m;
  m.installation_id = distribution::format_uuid(uuid);
  m.release_id = "zoq-1.0.0";
  m.release_manifest = target;
  m.binary_directory = "bin";
  return m;
}

// The two audits differ in where they look: `quarantined` reads the tree under its quarantine name
// and `managed` reads it at its root. Both ignore the component list and answer with a receipt for
// the UUID and target they were given.
RemovalAudits tree_audits() {
  RemovalAudits audits;
  audits.quarantined = [](const fs::path& engines, const distribution::Uuid& uuid,
                                 const distribution::Target& target, const std::vector<std::string>&)
      -> std::expected<distribution::InstallationManifest, distribution::DistributionError> {
    ZOQ_TRY(compare_tree(engines / (".zoq-removed-" + distribution::format_uuid(uuid))));
    return receipt(uuid, target);
  };
  audits.managed = [](const fs::path& engines, const distribution::Uuid& uuid,
                             const distribution::Target& target, const std::vector<std::string>&)
      -> std::expected<VerifiedTree, distribution::DistributionError> {
    const fs::path root = engines / distribution::format_uuid(uuid);
    ZOQ_TRY(compare_tree(root));
    return VerifiedTree{root, root / "bin", receipt(uuid, target)};
  };
  return audits;
}

// Every test starts with kUuid uninstalled, its tree in quarantine, and kOtherUuid still
// registered beside it.
class RestorePurge : public ManagedFixture {
 protected:
  void SetUp() override {
    ManagedFixture::SetUp();
    installed = add_managed(kUuid);
    // The other installation is registered second and takes the id after the first, so a later
    // registration gets `registry_id + 2`.
    add_managed(kOtherUuid);
    ASSERT_EQ(outcome(uninstall_engine_installation(paths, *pool, installed.registry_id, processes_of({}))),
              "success");
  }
  std::string outcome(const std::expected<void, RemovalError>& result) {
    return result ? std::string("success") : result.error().display();
  }
  std::string restore() { return outcome(restore_removal(paths, *pool, kUuid, processes_of({}), tree_audits())); }
  std::string purge() { return outcome(purge_removal(paths, *pool, kUuid, processes_of({}), tree_audits())); }
  fs::path quarantine() const { return engines() / (std::string(".zoq-removed-") + kUuid); }
  // A NULL column, meaning that no journal was recorded, comes back as nullopt. A failed query
  // gives nullopt too.
  std::optional<std::string> journal() {
    auto text = pool->call([](storage::Connection& c) -> std::expected<std::optional<std::string>, storage::StorageError> {
      storage::Statement s = ZOQ_TRY(c.query("SELECT purge_paths_json FROM removal_jobs WHERE id = ?", kUuid));
      return s.fetch_scalar<std::optional<std::string>>();
    });
    return text.value_or(std::nullopt);
  }
  // Takes both locks for real: the one for installation transactions and an exclusive lease on the
  // first registry id. Neither could be had if an action, successful or refused, still held it.
  void expect_unlocked() {
    EXPECT_TRUE(lock_installation_transactions(paths.data));
    EXPECT_TRUE(engine::acquire_engine_lease(paths.data, installed.registry_id, engine::LeaseMode::Exclusive));
  }

  ManagedInstallation installed;
};

TEST_F(RestorePurge, RestoreBringsTheTreeBackUnderANewRegistryId) {
  ASSERT_EQ(restore(), "success");
  EXPECT_EQ(removal_state(kUuid), "restored");
  EXPECT_TRUE(fs::exists(installed.binary_dir / "zoqEditor.exe"));
  EXPECT_FALSE(fs::exists(quarantine()));
  // With the first installation at id 1 and the other at 2, the restored one is registered as 3.
  // The old id is not reused, and the installation job must point to the new one.
  const auto job = storage::storage_find_managed_installation_job(*pool, installed.registry_id + 2);
  ASSERT_TRUE(job && *job) << "the installation job carries the new registry id";
  const auto row = storage::storage_get_installation(*pool, installed.registry_id + 2);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->binary_dir, installed.binary_dir.native());
  EXPECT_EQ(row->sdk_root, installed.root.native());
  EXPECT_FALSE(row->is_default) << "the other installation stayed the default";
  // "restored" is a final state for both actions: there is no quarantine left to bring back or to
  // delete.
  EXPECT_EQ(restore(), "removal blocked: no restorable removal with this ID");
  EXPECT_EQ(purge(), "removal blocked: no purgeable removal with this ID");
  expect_unlocked();
  // Uninstalling again reuses the restored job's row, which keeps its place
  // in the newest-first removal list.
  sql([](storage::Connection& c) {
    // Small fixed times make the result plain without waiting for the clock: 7 must survive as the
    // creation time, and the update time must move past it.
    return c.execute("UPDATE removal_jobs SET created_at = 7, updated_at = 7 WHERE id = ?", kUuid);
  });
  // The id comes from the new row, since the one in `installed` went away with the first
  // uninstall.
  ASSERT_EQ(outcome(uninstall_engine_installation(paths, *pool, row->id, processes_of({}))), "success");
  EXPECT_EQ(removal_state(kUuid), "quarantined");
  const auto jobs = storage::storage_list_removal_jobs(*pool);
  // A single job shows that the old row was used again and no second one was added for the same
  // UUID.
  ASSERT_TRUE(jobs && jobs->size() == 1u);
  EXPECT_EQ((*jobs)[0].created_at, 7);
  EXPECT_GT((*jobs)[0].updated_at, 7);
}

TEST_F(RestorePurge, RestoreResumesFromRestoringWhereverTheTreeIs) {
  // Builds by hand what a stopped restore leaves: first the state, then the move, in the order the
  // action itself uses.
  ASSERT_TRUE(storage::storage_transition_removal_job(*pool, kUuid, "quarantined", "restoring"));
  fs::rename(quarantine(), installed.root);  // stopped after the move back
  // The quarantine is already gone, so the restore must accept the tree at its root and go on to
  // register it.
  ASSERT_EQ(restore(), "success");
  EXPECT_EQ(removal_state(kUuid), "restored");
}

TEST_F(RestorePurge, RestoreRefusalsKeepTheJobWhereItWas) {
  // Even an empty directory at the root is enough to refuse: with both places occupied, it is not
  // clear which one holds the installation.
  fs::create_directories(installed.root);
  EXPECT_EQ(restore(), "removal blocked: ambiguous quarantine state");
  fs::remove(installed.root);
  // The added file fails the audit while the job is still "quarantined", so the audit comes before
  // the state changes and before anything is moved.
  testing::write_file(quarantine() / "bin" / "added.dll", "x");
  EXPECT_EQ(restore(), "invalid distribution metadata: installation tree does not match its inventory");
  EXPECT_EQ(removal_state(kUuid), "quarantined");
  fs::remove(quarantine() / "bin" / "added.dll");
  {
    // The process works inside the quarantine, not at the old root, so the process check has to
    // cover the tree where it now lies.
    testing::RunningProcess tool({"/bin/sleep", "60"}, quarantine() / "bin");
    EXPECT_EQ(outcome(restore_removal(paths, *pool, kUuid, processes_of({tool.pid()}), tree_audits())),
              "removal blocked: process " + std::to_string(tool.pid()) + " is using the installation; close it first");
  }
  // The same conflict in the next state. A job already "restoring" accepts a tree in either place,
  // but not in both, and has its own message for it.
  ASSERT_TRUE(storage::storage_transition_removal_job(*pool, kUuid, "quarantined", "restoring"));
  fs::create_directories(installed.root);
  EXPECT_EQ(restore(), "removal blocked: ambiguous restoration state");
  EXPECT_EQ(removal_state(kUuid), "restoring");
  EXPECT_TRUE(fs::exists(quarantine() / "bin" / "zoqEditor.exe"));
  expect_unlocked();
}

TEST_F(RestorePurge, ARestoreWhoseJournalChangedRollsBackItsRegistration) {
  // Only the installation job changes its release here, so it no longer agrees with the removal
  // job, and the restore ends without finding its row.
  sql([](storage::Connection& c) { return c.execute("UPDATE installation_jobs SET release_id = 'zoq-other' WHERE id = ?", kUuid); });
  EXPECT_EQ(restore(), storage::StorageError::row_not_found().display());
  sql([](storage::Connection& c) {
    return c.execute("UPDATE installation_jobs SET release_id = 'zoq-1.0.0', registry_id = NULL WHERE id = ?", kUuid);
  });
  // Both rows now name zoq-2.0.0 and agree with each other, which leaves the receipt as the only
  // one that differs.
  sql([](storage::Connection& c) { return c.execute("UPDATE removal_jobs SET release_id = 'zoq-2.0.0' WHERE id = ?", kUuid); });
  sql([](storage::Connection& c) { return c.execute("UPDATE installation_jobs SET release_id = 'zoq-2.0.0' WHERE id = ?", kUuid); });
  // The receipt names zoq-1.0.0: the guarded update matches nothing and the
  // registration rolls back, leaving the tree at its root and the job restoring.
  EXPECT_EQ(restore(), storage::StorageError::row_not_found().display());
  EXPECT_EQ(removal_state(kUuid), "restoring");
  EXPECT_TRUE(fs::exists(installed.binary_dir));
  // The one row left is the other installation's. A registration that had not been rolled back
  // would make it two.
  EXPECT_EQ(count("installations"), 1);
  expect_unlocked();
}

TEST_F(RestorePurge, PurgeJournalsEveryEntryThenDeletesTheQuarantine) {
  ASSERT_EQ(purge(), "success");
  EXPECT_EQ(removal_state(kUuid), "purged");
  // Paths are relative to the quarantine, with true for directories and false for files. The
  // journal stays in the row after the purge is done.
  EXPECT_EQ(journal(), R"({"bin":true,"bin/zoqEditor.exe":false,"zoqInstallation.json":false})");
  EXPECT_FALSE(fs::exists(quarantine()));
  EXPECT_EQ(purge(), "removal blocked: no purgeable removal with this ID");
  EXPECT_EQ(restore(), "removal blocked: no restorable removal with this ID");
  expect_unlocked();
}

TEST_F(RestorePurge, APurgingJobDeletesOnlyWhatItsJournalLists) {
  const std::string recorded = R"({"bin":true,"bin/zoqEditor.exe":false,"zoqInstallation.json":false})";
  // Recording the journal also puts the job into "purging". From then on the tree may be
  // incomplete, so the journal decides what may be deleted and the audit no longer does.
  ASSERT_TRUE(storage::storage_record_purge_journal(*pool, kUuid, recorded));
  testing::write_file(quarantine() / "bin" / "late.txt", "late");
  EXPECT_EQ(purge(), "removal blocked: quarantine contains paths not authorized by the purge journal");
  fs::remove(quarantine() / "bin" / "late.txt");
  fs::remove(quarantine() / "zoqInstallation.json");
  // The path is listed, but as a file. A directory of the same name is therefore not authorized.
  fs::create_directory(quarantine() / "zoqInstallation.json");
  EXPECT_EQ(purge(), "removal blocked: quarantine contains paths not authorized by the purge journal");
  // The file is not put back, so the last purge below meets a tree that lacks one of its journaled
  // entries.
  fs::remove(quarantine() / "zoqInstallation.json");
  // The link is refused with the inventory's own message, before the journal is compared at all,
  // and the directory it leads to is not entered.
  fs::create_directory_symlink(tmp.path(), quarantine() / "bin" / "junction");
  EXPECT_EQ(purge(), "removal blocked: unsafe or excessive quarantine tree");
  EXPECT_EQ(removal_state(kUuid), "purging");
  // The editor is listed and could have been deleted. That it is still there after three refusals
  // shows that the whole tree is checked before the first deletion.
  EXPECT_TRUE(fs::exists(quarantine() / "bin" / "zoqEditor.exe"));
  fs::remove(quarantine() / "bin" / "junction");
  ASSERT_EQ(purge(), "success") << "a journaled entry that is gone is allowed";
  EXPECT_EQ(journal(), recorded);
  EXPECT_FALSE(fs::exists(quarantine()));
}

TEST_F(RestorePurge, PurgeAfterTheDeletionOnlyRecordsIt) {
  // An empty journal is enough here, because with the quarantine gone there is no entry left to
  // compare with it.
  ASSERT_TRUE(storage::storage_record_purge_journal(*pool, kUuid, "{}"));
  fs::remove_all(quarantine());  // stopped between the deletion and the last update
  ASSERT_EQ(purge(), "success");
  EXPECT_EQ(removal_state(kUuid), "purged");
}

TEST_F(RestorePurge, PurgeRefusalsDeleteNothing) {
  // A directory at the original root stops the purge even when it is empty, since the quarantine
  // may then not be the only copy.
  fs::create_directories(installed.root);
  EXPECT_EQ(purge(), "removal blocked: original installation directory exists");
  fs::remove(installed.root);
  // The audit fails before the journal is recorded, so the state stays "quarantined" and the
  // column stays NULL. A restore is still possible after such a refusal.
  testing::write_file(quarantine() / "changed", "x");
  EXPECT_EQ(purge(), "invalid distribution metadata: installation tree does not match its inventory");
  EXPECT_EQ(removal_state(kUuid), "quarantined");
  EXPECT_EQ(journal(), std::nullopt);
  EXPECT_TRUE(fs::exists(quarantine() / "bin" / "zoqEditor.exe"));
  expect_unlocked();
}

}  // namespace
}  // namespace zoq::core::maintenance

namespace zoq::core::maintenance {
namespace {

TEST_F(RestorePurge, AnUnreadableJournalIsAMetadataErrorAndChangesNothing) {
  // Text after the JSON value makes the stored target unreadable while the rest of the row stays
  // as it was.
  sql([](storage::Connection& c) {
    return c.execute("UPDATE installation_jobs SET target_json = target_json || ' x' WHERE id = ?", kUuid);
  });
  // Both actions run, restore first, before the loop body checks either result. The restore must
  // therefore leave the job in a state from which the purge reaches the same error.
  for (const auto& result : {restore_removal(paths, *pool, kUuid, processes_of({}), tree_audits()),
                             purge_removal(paths, *pool, kUuid, processes_of({}), tree_audits())}) {
    ASSERT_FALSE(result);
    // The error must arrive as the JsonError itself, not turned into a text, because its
    // classification as metadata is checked next.
    EXPECT_TRUE(std::holds_alternative<JsonError>(result.error().value())) << result.error().display();
    EXPECT_EQ(classify_error(result.error()), ErrorCode::metadata);
  }
  EXPECT_EQ(removal_state(kUuid), "quarantined");
  EXPECT_TRUE(fs::exists(quarantine() / "bin" / "zoqEditor.exe"));
  expect_unlocked();
}

// Mounts need a namespace of their own: the copy of this test there mounts
// tmpfs file systems at and inside a managed tree.
TEST_F(RestorePurge, UninstallAndPurgeNeverCrossAMountPoint) {
  // The first run only starts the copy and reports its result. The copy finds itself inside the
  // namespace and goes on below, so the name passed here has to match this test's own.
  if (!testing::in_mount_namespace()) {
    testing::expect_passes_in_mount_namespace("RestorePurge.UninstallAndPurgeNeverCrossAMountPoint");
    return;
  }
  const std::string uuid = "3b241101-e2bb-4255-8caf-4136c566a962";
  // A third installation, still registered, because SetUp has already uninstalled kUuid.
  const auto mounted = add_managed(uuid);
  // The mount covers the real tree with an empty file system. The uninstall has to refuse it
  // before it writes a removal job, hence no state at all below.
  testing::mount_tmpfs(mounted.root);
  EXPECT_EQ(outcome(uninstall_engine_installation(paths, *pool, mounted.registry_id, processes_of({}))),
            "removal blocked: directory is a reparse point");
  EXPECT_EQ(removal_state(uuid), std::nullopt);
  testing::unmount(mounted.root);

  // A mount inside the tree travels with the uninstall's one rename.
  fs::create_directories(mounted.root / "Data");
  testing::mount_tmpfs(mounted.root / "Data");
  // Written after the mount, so this file exists only in the mounted file system and shows whether
  // the purge went into it.
  testing::write_file(mounted.root / "Data" / "inside", "kept");
  ASSERT_EQ(outcome(uninstall_engine_installation(paths, *pool, mounted.registry_id, processes_of({}))), "success");
  const fs::path moved = engines() / (".zoq-removed-" + uuid);
  EXPECT_EQ(testing::read_file(moved / "Data" / "inside"), "kept");

  // The purge refuses it even where its journal lists the mount point, and deletes nothing.
  sql([&](storage::Connection& c) {
    // The state is set directly because a purge from "quarantined" would fail its audit on
    // Data/inside. With every entry journaled, the mount is the only thing left to refuse.
    return c.execute("UPDATE removal_jobs SET state = 'purging', purge_paths_json = ? WHERE id = ?",
                     std::string(R"({"Data":true,"Data/inside":false,"bin":true,"bin/zoqEditor.exe":false,)"
                                 R"("zoqInstallation.json":false})"),
                     uuid);
  });
  EXPECT_EQ(outcome(purge_removal(paths, *pool, uuid, processes_of({}), tree_audits())),
            "removal blocked: reparse point in quarantine");
  EXPECT_EQ(removal_state(uuid), "purging");
  EXPECT_EQ(testing::read_file(moved / "Data" / "inside"), "kept");
  EXPECT_TRUE(fs::exists(moved / "bin" / "zoqEditor.exe"));
  // A mount point cannot be removed as a directory, so a mount left here would keep the temporary
  // directory from being cleaned up.
  testing::unmount(moved / "Data");
}

// What the hook of the test below mounts where: a hook is a plain function.
struct BindAtFirstDeletion {
  fs::path source;
  std::vector<fs::path> targets;
  // Set at the first deletion, so the later ones make no further mounts.
  bool done = false;
};
BindAtFirstDeletion bind_at_first_deletion;

// A bind mount of the same file system made after the purge took its
// inventory, as another program could: the deletion never enters it.
TEST_F(RestorePurge, APurgeNeverEntersABindMountMadeAfterItsInventory) {
  if (!testing::in_mount_namespace()) {
    testing::expect_passes_in_mount_namespace("RestorePurge.APurgeNeverEntersABindMountMadeAfterItsInventory");
    return;
  }
  // The source lies outside the quarantine but on the same file system. Both sides have the same
  // device number, so comparing those numbers would not reveal the mount.
  const fs::path source = tmp / "user-files";
  testing::write_file(source / "work" / "notes.txt", "mine");
  // Two empty directories: whatever the deletion reaches first, one is still
  // ahead of it when the mount is made.
  bind_at_first_deletion = {source, {quarantine() / "Saved", quarantine() / "Cache"}, false};
  // Empty directories pass the tree audit, which looks at files only, but they do enter the
  // inventory and so the journal.
  for (const fs::path& target : bind_at_first_deletion.targets) fs::create_directory(target);
  set_test_point_hook([](std::string_view point, std::string_view) {
    // The hook is called for other points too. It acts only after an entry was removed, which is
    // after the inventory was taken and the journal recorded.
    if (point != kTreeEntryRemovedPoint || bind_at_first_deletion.done) return;
    bind_at_first_deletion.done = true;
    // One of the two may be the entry just deleted, so only those that still exist are mounted
    // over.
    for (const fs::path& target : bind_at_first_deletion.targets)
      if (fs::is_directory(target)) testing::bind_mount(bind_at_first_deletion.source, target);
  });
  const std::string first = purge();
  // Cleared before the assertions, since a failing ASSERT leaves the test at once and the hook
  // would stay in place for the tests after it.
  set_test_point_hook(nullptr);
  ASSERT_TRUE(bind_at_first_deletion.done);
  // Linux reports EXDEV, number 18, also between two mounts of one file system. The purge passes
  // it on as it is, and the job stays "purging" so that it can be run again.
  EXPECT_EQ(first, "Invalid cross-device link (os error 18)");
  EXPECT_EQ(removal_state(kUuid), "purging");
  EXPECT_EQ(testing::read_file(source / "work" / "notes.txt"), "mine");

  // The directory deleted before the mounts were made does not exist any more, so there is nothing
  // to unmount there.
  for (const fs::path& target : bind_at_first_deletion.targets)
    if (fs::exists(target)) testing::unmount(target);
  // Without the mounts the directories are empty again and listed in the journal, so the repeat
  // can finish the job.
  ASSERT_EQ(purge(), "success") << "what the mounts hid is journaled";
  EXPECT_EQ(removal_state(kUuid), "purged");
  EXPECT_FALSE(fs::exists(quarantine()));
  EXPECT_EQ(testing::read_file(source / "work" / "notes.txt"), "mine");
}

}  // namespace
}  // namespace zoq::core::maintenance
