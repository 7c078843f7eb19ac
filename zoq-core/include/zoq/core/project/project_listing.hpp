// The project list: every registered project with its manifest read again
// now, or the reason it could not be (the manifest on disk can change, move
// or vanish behind the launcher's back).
//
// `list_registered_projects` waits on the caller's thread (a command task)
// for the database and then for one blocking-pool task that reads the
// manifests, many at once on the blocking pool;
// `read_registered_project_manifests` is that blocking body. Neither holds a lock; the entries reflect the rows as queried.
#pragma once

#include <expected>
#include <vector>

#include "zoq/core/application_state.hpp"
#include "zoq/core/module_errors.hpp"
#include "zoq/storage/pool.hpp"
#include "zoq/storage/project_list_entry.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::core::project {

// One entry per record, same order. An entry carries the manifest (its front
// end form) when it was read and has the record's id, else the diagnostic:
// the reader's display text, or "Manifest UUID changed". Records pass through
// unchanged (the stored name and version are not refreshed here).
std::vector<storage::ProjectListEntry> read_registered_project_manifests(std::vector<storage::ProjectRecord> records);

// The registry in its display order with every manifest re-read, and the
// performance event "project registry listed" on success. Errors: `Storage`
// when the query fails, `Task` when the blocking task fails; an unreadable
// manifest is never an error here.
std::expected<std::vector<storage::ProjectListEntry>, ProjectError> list_registered_projects(
    const ApplicationState& application);
std::expected<std::vector<storage::ProjectListEntry>, ProjectError> list_registered_projects(const storage::Pool& pool);

}  // namespace zoq::core::project
