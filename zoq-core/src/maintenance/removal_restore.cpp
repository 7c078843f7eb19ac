/*
 * Brings a quarantined installation back to its root directory and registers it again.
 * restore_removal claims the job, checks that nothing else refers to either location, and records
 * "restoring" before the tree is moved. The move and the audit that follows it run in a blocking
 * step that accepts the tree at either place, so a job interrupted after the rename can be
 * resumed. Registration comes last and uses the values of the tree verified at its root.
 */
#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"
#include "zoq/base/utf8.hpp"
#include "zoq/core/engine/engine_registration.hpp"
#include "zoq/core/maintenance/removal_actions.hpp"
#include "zoq/core/maintenance/removal_references.hpp"
#include "zoq/storage/job_queries.hpp"
#include "zoq/storage/removal_queries.hpp"
#include "removal_claim.hpp"

namespace zoq::core::maintenance {
namespace {

// Everything a blocking step needs, held by value. Both lambdas capture a copy, so they do not
// depend on references into the caller's frame.
struct RestoreInputs {
  RemovalPaths paths;
  std::filesystem::path engines;
  InstalledSelection selection;
  ProcessEnumerator processes;
  RemovalAudits audits;
};

// Reduces the audit to success or failure; the receipt it yields is dropped, since the values to
// register come from the later audit at the root.
std::expected<void, RemovalError> audit_quarantine(const RestoreInputs& in) {
  auto receipt = in.audits.quarantined(in.engines, in.selection.uuid, in.selection.target, in.selection.components);
  if (!receipt) return std::unexpected(RemovalError(std::move(receipt).error()));
  return {};
}

// Brings the tree to its root (from either place) and verifies it there.
std::expected<VerifiedTree, RemovalError> restore_installation_tree(const RestoreInputs& in) {
  const DirectoryPresence root = ZOQ_TRY(inspect_removal_directory(in.paths.root));
  const DirectoryPresence quarantine = ZOQ_TRY(inspect_removal_directory(in.paths.quarantine));
  // Exactly one of the two places may hold the tree. If both exist, it is unclear which one
  // counts, and if neither does, there is nothing to restore.
  if (root == quarantine) return std::unexpected(RemovalError::blocked("ambiguous restoration state"));
  if (root == DirectoryPresence::Absent) {
    // The process check and the audit come before the rename, so a tree that is in use or fails
    // the audit stays in quarantine.
    ZOQ_TRY(check_engine_processes_closed(in.paths.quarantine, in.processes));
    ZOQ_TRY(audit_quarantine(in));
    ZOQ_TRY(rename_without_replacing(in.paths.quarantine, in.paths.root));
    reach_test_point(kTreeReturnedPoint);
  } else {
    // The tree is already at its root, as after a run that stopped between the rename and the
    // registration. Only the process check is repeated, at the place where the tree now lies.
    ZOQ_TRY(check_engine_processes_closed(in.paths.root, in.processes));
  }
  // Runs on both branches, so a tree moved by an earlier run is verified again before it is
  // registered.
  auto verified = in.audits.managed(in.engines, in.selection.uuid, in.selection.target, in.selection.components);
  if (!verified) return std::unexpected(RemovalError(std::move(verified).error()));
  return std::move(*verified);
}

}  // namespace

std::expected<void, RemovalError> restore_removal(const ApplicationPaths& paths, const storage::Pool& pool,
                                                  std::string_view id, const ProcessEnumerator& processes,
                                                  const RemovalAudits& audits) {
  ClaimedRemoval claimed = ZOQ_TRY(
      claim_removal(paths, pool, id, {"quarantined", "restoring"}, "no restorable removal with this ID"));
  // Both locations are checked, because the tree may be at either one when a "restoring" job is
  // resumed.
  ZOQ_TRY(check_removal_tree_unreferenced(pool, claimed.paths.root, claimed.job.registry_id));
  ZOQ_TRY(check_removal_tree_unreferenced(pool, claimed.paths.quarantine, claimed.job.registry_id));
  auto selection = ZOQ_TRY(read_installed_selection(pool, claimed.job.id));
  RestoreInputs inputs{claimed.paths, engine::managed_engines_directory(paths), std::move(selection), processes,
                       audits};

  // A "quarantined" job must have its tree in quarantine and nothing at the root. A "restoring"
  // job skips this block, since its tree may already have been moved back.
  if (claimed.job.state == "quarantined") {
    const DirectoryPresence root = ZOQ_TRY(inspect_removal_directory(claimed.paths.root));
    bool ambiguous = root == DirectoryPresence::Present;
    if (!ambiguous) {
      const DirectoryPresence quarantine = ZOQ_TRY(inspect_removal_directory(claimed.paths.quarantine));
      ambiguous = quarantine == DirectoryPresence::Absent;
    }
    if (ambiguous) return std::unexpected(RemovalError::blocked("ambiguous quarantine state"));
    auto checked = ZOQ_TRY(run_blocking([inputs, captured = std::move(claimed.locks)]() mutable
                                            -> std::expected<RemovalLocks, RemovalError> {
                         // Held by the step itself, so a failure closes them before its result is seen.
                         RemovalLocks locks = std::move(captured);
                             ZOQ_TRY(check_engine_processes_closed(inputs.paths.quarantine, inputs.processes));
                             ZOQ_TRY(audit_quarantine(inputs));
                             return locks;
                           }).get());
    // The step hands the locks back on success, so they stay held across the state change and into
    // the move.
    claimed.locks = ZOQ_TRY(std::move(checked));
    // Recorded before the rename. Were the order reversed, an interruption in between would leave
    // a "quarantined" job with its tree at the root, which the check above refuses as ambiguous.
    ZOQ_TRY(storage::storage_transition_removal_job(pool, claimed.job.id, "quarantined", "restoring"));
    reach_test_point(kRestoreRecordedPoint);
  }

  // Returns the locks together with the tree, so they are still held while the installation is
  // registered.
  struct Restored {
    VerifiedTree tree;
    RemovalLocks locks;
  };
  auto moved = ZOQ_TRY(run_blocking([inputs, captured = std::move(claimed.locks)]() mutable
                                        -> std::expected<Restored, RemovalError> {
                         // Held by the step itself, so a failure closes them before its result is seen.
                         RemovalLocks locks = std::move(captured);
                         VerifiedTree tree = ZOQ_TRY(restore_installation_tree(inputs));
                         return Restored{std::move(tree), std::move(locks)};
                       }).get());
  Restored restored = ZOQ_TRY(std::move(moved));
  // These references point into `restored`, which therefore has to outlive the registration call.
  const std::string& binary = restored.tree.binary_directory.native();
  const std::string& root = restored.tree.root.native();
  // Both paths go to storage as text, so a path that is not valid UTF-8 is refused here, although
  // the tree is already back at its root.
  if (!is_valid_utf8(binary)) return std::unexpected(RemovalError::blocked("non-Unicode binary path"));
  if (!is_valid_utf8(root)) return std::unexpected(RemovalError::blocked("non-Unicode root path"));
  ZOQ_TRY(storage::storage_register_restored_installation(pool, claimed.job.id, restored.tree.receipt.release_id,
                                                          restored.tree.receipt.release_manifest.sha256, root,
                                                          binary));
  return {};
}

}  // namespace zoq::core::maintenance
