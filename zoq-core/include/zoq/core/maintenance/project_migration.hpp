// Moving the association of chosen projects from one registered installation
// to a managed one, all of them or none: the destination must pass its audit
// and offer the Editor, must still be the same installation once the lock is
// taken again, and every project must still be associated with the source and
// its manifest must still describe it and suit the destination's version.
// Every update is guarded, so a project changed meanwhile fails the whole
// migration instead of being moved.
//
// The command opens its lifecycle operation around the call. Blocking (the
// audit hashes the destination's whole tree, the manifests are read from
// disk): run it as one blocking-pool task; the audit and the manifest reads
// run on its thread, an exception escaping either reported as a pool task's
// failure would be (Worker, Project wrapping Task).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/core/application_paths.hpp"
#include "zoq/core/maintenance_error.hpp"
#include "zoq/storage/pool.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::core::maintenance {

inline constexpr std::size_t kMaximumMigratedProjects = 1024;

// The records unchanged when each manifest still has the record's id and
// canonical path and an engine version Compatible with `destination_version`.
// Errors: the manifest reader's, Invalid "Project {} changed or is
// incompatible with the destination" for the first record that fails.
std::expected<std::vector<storage::ProjectRecord>, ProjectError> check_project_repoint_compatibility(
    std::vector<storage::ProjectRecord> records, std::string_view destination_version);

// The number of projects moved (always projects.size()). Errors, in the
// order checked: Identity "source and destination must be different";
// Install (the lock, either time); the destination's resolution; Worker;
// Identity "destination must pass inventory verification", "destination does
// not contain the Editor"; Storage (the source row); Identity "destination
// changed after verification"; Project wrapping Invalid "Select 1 to 1024
// distinct project IDs", Storage, Invalid "Project {} is not pinned to the
// source installation", the compatibility check's, Task.
std::expected<std::uint64_t, MaintenanceError> migrate_project_associations(const ApplicationPaths& paths,
                                                                            const storage::Pool& pool,
                                                                            std::int64_t source,
                                                                            std::int64_t destination,
                                                                            const std::vector<std::string>& projects);

}  // namespace zoq::core::maintenance
