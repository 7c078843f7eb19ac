/*
 * Takes a managed installation out of use by renaming its tree to a quarantine path, with the
 * removal recorded in storage before the rename and marked quarantined after it. Uninstalling
 * takes the transactions lock and the engine's exclusive lease, confirms paths, references and
 * processes, records the job and hands the locks to the quarantine step. As the job is stored
 * first, a run that stops before the final mark leaves a record from which the same step can be
 * run again, and that step accepts a tree already moved.
 */
#include "zoq/core/maintenance/quarantine.hpp"

#include <fmt/format.h>

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/engine/engine_lease.hpp"
#include "zoq/core/engine/engine_registration.hpp"
#include "zoq/core/lock_files.hpp"
#include "zoq/core/maintenance/path_within.hpp"
#include "zoq/core/maintenance/removal_references.hpp"
#include "zoq/storage/job_queries.hpp"
#include "zoq/storage/removal_queries.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::core::maintenance {

std::expected<RemovalLocks, RemovalError> take_removal_locks(const ApplicationPaths& paths, std::int64_t registry_id) {
  // The transactions lock comes before the lease, the same order as in claim_removal. One fixed
  // order keeps two callers from each holding what the other needs.
  LockFile transactions = ZOQ_TRY(lock_installation_transactions(paths.data));
  LockFile lease = ZOQ_TRY(engine::acquire_engine_lease(paths.data, registry_id, engine::LeaseMode::Exclusive));
  return RemovalLocks{std::move(transactions), std::move(lease)};
}

std::expected<void, RemovalError> move_installation_to_quarantine(const RemovalPaths& paths,
                                                                  const ProcessEnumerator& processes) {
  const DirectoryPresence root = ZOQ_TRY(inspect_removal_directory(paths.root));
  const DirectoryPresence quarantine = ZOQ_TRY(inspect_removal_directory(paths.quarantine));
  // The tree has already been moved, as when an earlier run stopped between the rename and its
  // record, so there is nothing left to do.
  if (root == DirectoryPresence::Absent && quarantine == DirectoryPresence::Present) return {};
  // The opposite case has returned above, so a difference here means that just the root exists.
  // Processes are checked right before the rename, even after an earlier check, because one may
  // have started since.
  if (root != quarantine) {
    ZOQ_TRY(check_engine_processes_closed(paths.root, processes));
    ZOQ_TRY(rename_without_replacing(paths.root, paths.quarantine));
    return {};
  }
  return std::unexpected(RemovalError::blocked("ambiguous removal state; both paths exist or both are missing"));
}

std::expected<storage::RemovalJob, RemovalError> quarantine_engine_installation(const storage::Pool& pool,
                                                                              storage::RemovalJob job,
                                                                              const RemovalPaths& paths,
                                                                              RemovalLocks locks,
                                                                              const ProcessEnumerator& processes) {
  // The paths and the enumerator are copied and the locks moved in, so the task owns all it uses.
  // The try here unwraps the result of running the task, and the one after it the result of the
  // move.
  auto moved = ZOQ_TRY(run_blocking([paths, processes, captured = std::move(locks)]() mutable
                                        -> std::expected<RemovalLocks, RemovalError> {
                         // Held by the step itself, so a failure closes them before its result is seen.
                         RemovalLocks locks = std::move(captured);
                         ZOQ_TRY(move_installation_to_quarantine(paths, processes));
                         return locks;
                       }).get());
  RemovalLocks held = ZOQ_TRY(std::move(moved));
  reach_test_point(kTreeQuarantinedPoint);
  auto changed = storage::storage_record_quarantined(pool, job.id);
  // Storage is updated while the locks are still held. They are dropped here whether or not that
  // worked, before its error can return.
  held = RemovalLocks{};
  ZOQ_TRY(std::move(changed));
  job.state = "quarantined";
  return job;
}

std::expected<void, RemovalError> uninstall_engine_installation(const ApplicationPaths& paths,
                                                                const storage::Pool& pool, std::int64_t registry_id,
                                                                const ProcessEnumerator& processes) {
  // Before the lease, whose file would stay behind for good for an id that
  // was never registered. Ids are never reused, so one found here has had
  // its lease file all along.
  const auto registered = ZOQ_TRY(storage::storage_find_installation(pool, registry_id));
  if (!registered)
    return std::unexpected(RemovalError::blocked(fmt::format("no installation has registry id {}", registry_id)));
  RemovalLocks locks = ZOQ_TRY(take_removal_locks(paths, registry_id));
  const auto journal = ZOQ_TRY(storage::storage_find_managed_installation_job(pool, registry_id));
  if (!journal)
    return std::unexpected(RemovalError::blocked("installation has no completed authenticated ownership journal"));
  const storage::InstallationRecord row = ZOQ_TRY(storage::storage_get_installation(pool, registry_id));
  if (!row.sdk_root) return std::unexpected(RemovalError::blocked("missing registry root"));
  const RemovalPaths removal =
      ZOQ_TRY(plan_engine_quarantine(engine::managed_engines_directory(paths), journal->id, *row.sdk_root));
  const DirectoryPresence root = ZOQ_TRY(inspect_removal_directory(removal.root));
  const DirectoryPresence quarantine = ZOQ_TRY(inspect_removal_directory(removal.quarantine));
  // A new uninstall expects the untouched state, with the root there and the quarantine path free.
  // A move that was cut short is not taken up here; recover_removal does that for pending jobs.
  if (root != DirectoryPresence::Present || quarantine != DirectoryPresence::Absent ||
      !is_path_within(row.binary_dir, removal.root))
    return std::unexpected(RemovalError::blocked("managed installation paths do not match the removal intent"));
  ZOQ_TRY(check_removal_tree_unreferenced(pool, removal.root, registry_id));
  // Checked before the job is recorded, so a process that is already running blocks the removal
  // without leaving a pending job behind.
  auto closed = ZOQ_TRY(run_blocking([root = removal.root, processes] {
                          return check_engine_processes_closed(root, processes);
                        }).get());
  ZOQ_TRY(std::move(closed));
  storage::RemovalJob job =
      ZOQ_TRY(storage::storage_record_removal(pool, registry_id, journal->id, *row.sdk_root));
  reach_test_point(kRemovalRecordedPoint);
  ZOQ_TRY(quarantine_engine_installation(pool, std::move(job), removal, std::move(locks), processes));
  return {};
}

}  // namespace zoq::core::maintenance
