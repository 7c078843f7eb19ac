// The actions on one removal job, chosen by its id (the installation UUID):
// `recover` finishes an interrupted uninstall ("pending" to "quarantined").
//
// Each action takes the installation-transactions lock, picks the newest job
// whose id matches byte for byte and whose state the action accepts, takes
// the exclusive lease of the job's old registry id and plans the two paths;
// the confirmations of the user are the command's to check before. Calls wait
// on the caller's thread; file work runs on the blocking pool.
#pragma once

#include <expected>
#include <string_view>

#include "zoq/core/application_paths.hpp"
#include "zoq/core/maintenance/process_check.hpp"
#include "zoq/core/removal_error.hpp"
#include "zoq/storage/pool.hpp"

namespace zoq::core::maintenance {

enum class RemovalAction { Recover, Restore, Purge };

// Errors: Install (the lock), Storage, Blocked "no pending removal with this
// ID", Io (the lease), the planning and reference refusals, and those of
// quarantine_engine_installation.
std::expected<void, RemovalError> recover_removal(const ApplicationPaths& paths, const storage::Pool& pool,
                                                  std::string_view id, const ProcessEnumerator& processes);

}  // namespace zoq::core::maintenance
