// The shared reads of the project registry: one project by id, and the whole
// registry in display order (favourites, most recently started, name, id).
//
// Connection and pool forms as in settings_queries.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "zoq/storage/pool.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::storage {

// "SELECT * FROM projects WHERE id = ?"; the id is compared byte for byte, and
// an id no row holds is row-not-found.
std::expected<ProjectRecord, StorageError> storage_get_project(Connection& connection, std::string_view id);
std::expected<ProjectRecord, StorageError> storage_get_project(const Pool& pool, std::string_view id);

// "SELECT * FROM projects ORDER BY favorite DESC, last_launched DESC, name, id"
// "UPDATE projects SET last_launched=unixepoch() WHERE id=?"; the changed
// row count is not examined.
std::expected<void, StorageError> storage_mark_project_launched(Connection& connection, std::string_view id);
std::expected<void, StorageError> storage_mark_project_launched(const Pool& pool, std::string_view id);
std::expected<std::vector<ProjectRecord>, StorageError> storage_list_projects(Connection& connection);
std::expected<std::vector<ProjectRecord>, StorageError> storage_list_projects(const Pool& pool);

// Moves every project of `projects` (as read) from `source` to the managed
// installation `destination` in one immediate transaction, each by a guarded
// update that requires the row's id, source, manifest path and engine version
// as read and the destination's managed row. Any update that matches no row
// (row-not-found) or fails rolls all of them back. Returns the updated rows.
std::expected<std::vector<ProjectRecord>, StorageError> storage_repoint_projects(
    Connection& connection, std::int64_t source, std::int64_t destination, const std::vector<ProjectRecord>& projects);
std::expected<std::vector<ProjectRecord>, StorageError> storage_repoint_projects(
    const Pool& pool, std::int64_t source, std::int64_t destination, const std::vector<ProjectRecord>& projects);

}  // namespace zoq::storage
