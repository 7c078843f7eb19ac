// Moving a managed installation's tree into its quarantine and recording it,
// and the uninstall that does both after its checks.
//
// An uninstall never deletes files: it records a removal job "pending" in the
// same transaction that unregisters the installation, renames the tree to its
// quarantine, then marks the job "quarantined". An interruption between the
// two leaves "pending" for `recover`, whose move treats a tree already in
// quarantine as done.
//
// Handles: the installation-transactions lock and the installation's
// exclusive lease travel together as RemovalLocks; whoever holds them last
// closes them, on every path. Calls wait on the caller's thread (a command
// task); the process check and the move run on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "zoq/base/file_lock.hpp"
#include "zoq/core/application_paths.hpp"
#include "zoq/core/maintenance/process_check.hpp"
#include "zoq/core/maintenance/removal_paths.hpp"
#include "zoq/core/removal_error.hpp"
#include "zoq/storage/pool.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::core::maintenance {

// Test points (zoq/base/test_point.hpp) of the uninstall: the job is
// recorded "pending" and the installation unregistered, the tree still at its
// root; the tree is in quarantine and the job still "pending".
inline constexpr std::string_view kRemovalRecordedPoint = "removal.job-recorded";
inline constexpr std::string_view kTreeQuarantinedPoint = "removal.tree-quarantined";

struct RemovalLocks {
  LockFile transactions;
  LockFile lease;
};

// The transactions lock (Install on failure), then the exclusive lease of
// `registry_id` (Io on failure).
std::expected<RemovalLocks, RemovalError> take_removal_locks(const ApplicationPaths& paths, std::int64_t registry_id);

// Root present and quarantine absent: the process check, then the rename.
// Root absent and quarantine present: already done. Otherwise Blocked
// "ambiguous removal state; both paths exist or both are missing".
std::expected<void, RemovalError> move_installation_to_quarantine(const RemovalPaths& paths,
                                                                  const ProcessEnumerator& processes);

// The move on the blocking pool (Worker when it does not complete), then the
// job "pending" to "quarantined" (Storage when no pending row changes). The
// locks are closed before it returns. Returns the job as now stored.
std::expected<storage::RemovalJob, RemovalError> quarantine_engine_installation(const storage::Pool& pool,
                                                                              storage::RemovalJob job,
                                                                              const RemovalPaths& paths,
                                                                              RemovalLocks locks,
                                                                              const ProcessEnumerator& processes);

// The uninstall of registry id `registry_id` after the user confirmed that
// its programs are closed. Errors: Install, Io, Storage, Worker and the
// Blocked refusals of each step, the first "no installation has registry id "
// and the id, before any lock or lease file; any refusal before the recorded
// job leaves everything as it was.
std::expected<void, RemovalError> uninstall_engine_installation(const ApplicationPaths& paths,
                                                                const storage::Pool& pool, std::int64_t registry_id,
                                                                const ProcessEnumerator& processes);

}  // namespace zoq::core::maintenance
