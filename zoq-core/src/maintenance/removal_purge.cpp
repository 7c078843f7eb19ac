/*
 * Deletes the quarantined tree of a removal job for good and then moves the job to "purged". The
 * work runs in two blocking steps: the first audits and inventories the tree so that the inventory
 * can be stored as the purge journal, and the second deletes the tree after checking it against
 * that journal. A job already in state "purging" skips the first step and relies on the stored
 * journal, so an interrupted purge can be run again. The removal locks are moved into each
 * blocking step and are given up as soon as the deletion has ended.
 */
#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/engine/engine_registration.hpp"
#include "zoq/core/maintenance/quarantine_inventory.hpp"
#include "zoq/core/maintenance/removal_actions.hpp"
#include "zoq/core/maintenance/removal_references.hpp"
#include "zoq/storage/job_queries.hpp"
#include "zoq/storage/removal_queries.hpp"
#include "removal_claim.hpp"

namespace zoq::core::maintenance {
namespace {

// Deletes the quarantine only when everything still in it is journaled with
// the same kind; an absent quarantine is already done.
std::expected<void, RemovalError> purge_quarantine_tree(const std::filesystem::path& quarantine,
                                                        const QuarantineInventory& journal,
                                                        const ProcessEnumerator& processes) {
  const DirectoryPresence presence = ZOQ_TRY(inspect_removal_directory(quarantine));
  if (presence == DirectoryPresence::Absent) return {};
  ZOQ_TRY(check_engine_processes_closed(quarantine, processes));
  const QuarantineInventory fresh = ZOQ_TRY(inventory_quarantine_tree(quarantine));
  // The check runs one way only. Journaled paths may be gone, because an interrupted run can have
  // deleted some of them, but a path on disk that the journal lacks stops the purge. With "a" and
  // "a/b" journaled, finding only "a" passes, while a new "a/c" blocks. The loop ends before
  // remove_tree starts, so a refusal leaves the tree whole.
  for (const auto& [path, is_directory] : fresh) {
    const auto recorded = journal.find(path);
    if (recorded == journal.end() || recorded->second != is_directory)
      return std::unexpected(RemovalError::blocked("quarantine contains paths not authorized by the purge journal"));
  }
  ZOQ_TRY(remove_tree(quarantine));
  return {};
}

}  // namespace

std::expected<void, RemovalError> purge_removal(const ApplicationPaths& paths, const storage::Pool& pool,
                                                std::string_view id, const ProcessEnumerator& processes,
                                                const RemovalAudits& audits) {
  // "purging" is accepted besides "quarantined" so that a run which stored its journal but did not
  // finish can be taken up again.
  ClaimedRemoval claimed =
      ZOQ_TRY(claim_removal(paths, pool, id, {"quarantined", "purging"}, "no purgeable removal with this ID"));
  const DirectoryPresence original = ZOQ_TRY(inspect_removal_directory(claimed.paths.root));
  if (original == DirectoryPresence::Present)
    return std::unexpected(RemovalError::blocked("original installation directory exists"));
  ZOQ_TRY(check_removal_tree_unreferenced(pool, claimed.paths.quarantine, claimed.job.registry_id));
  InstalledSelection selection = ZOQ_TRY(read_installed_selection(pool, claimed.job.id));

  if (claimed.job.state == "quarantined") {
    // Carries the locks back out with the inventory, because the second step needs them again.
    struct Planned {
      QuarantineInventory inventory;
      RemovalLocks locks;
    };
    // Two results are unpacked here: this ZOQ_TRY covers the blocking run as such, and the one on
    // `planned` below covers what the step returned.
    auto planned = ZOQ_TRY(run_blocking([quarantine = claimed.paths.quarantine,
                                         engines = engine::managed_engines_directory(paths), selection, processes,
                                         audits, captured = std::move(claimed.locks)]() mutable
                                            -> std::expected<Planned, RemovalError> {
                         // Held by the step itself, so a failure closes them before its result is seen.
                         RemovalLocks locks = std::move(captured);
                             ZOQ_TRY(check_engine_processes_closed(quarantine, processes));
                             // Only success or failure of this audit matters; the receipt itself
                             // is not used further. It has to run while the tree is still
                             // complete, which is why a "purging" job does not repeat it.
                             auto receipt =
                                 audits.quarantined(engines, selection.uuid, selection.target, selection.components);
                             if (!receipt) return std::unexpected(RemovalError(std::move(receipt).error()));
                             QuarantineInventory inventory = ZOQ_TRY(inventory_quarantine_tree(quarantine));
                             return Planned{std::move(inventory), std::move(locks)};
                           }).get());
    Planned plan = ZOQ_TRY(std::move(planned));
    claimed.locks = std::move(plan.locks);
    // The journal must be stored before anything is deleted. After a partial deletion the tree
    // could no longer show what it held at the start.
    ZOQ_TRY(storage::storage_record_purge_journal(pool, claimed.job.id, write_purge_journal(plan.inventory)));
    reach_test_point(kPurgeJournalRecordedPoint);
  }

  // Read back from storage even when it was written just above, so a first run and a resumed one
  // delete against the same stored text.
  const std::string text = ZOQ_TRY(storage::storage_read_purge_journal(pool, claimed.job.id));
  QuarantineInventory journal = ZOQ_TRY(read_purge_journal(text));
  auto purged = ZOQ_TRY(run_blocking([quarantine = claimed.paths.quarantine, journal = std::move(journal), processes,
                                      captured = std::move(claimed.locks)]() mutable {
                         // Held by the step itself, so a failure closes them before its result is seen.
                         RemovalLocks locks = std::move(captured);
                          auto result = purge_quarantine_tree(quarantine, journal, processes);
                          // Drops the locks once the deletion has succeeded or failed, before the
                          // job's final transition is recorded.
                          locks = RemovalLocks{};
                          return result;
                        }).get());
  ZOQ_TRY(std::move(purged));
  reach_test_point(kQuarantineDeletedPoint);
  auto finished = storage::storage_transition_removal_job(pool, claimed.job.id, "purging", "purged");
  if (!finished) {
    // Another purge may have finished the job after the locks were released.
    const auto jobs = ZOQ_TRY(storage::storage_list_removal_jobs(pool));
    // A failed transition counts as success only if the job now reads "purged"; otherwise the
    // transition's own error is returned.
    for (const auto& job : jobs)
      if (job.id == claimed.job.id && job.state == "purged") return {};
    return std::unexpected(RemovalError(std::move(finished).error()));
  }
  return {};
}

}  // namespace zoq::core::maintenance
