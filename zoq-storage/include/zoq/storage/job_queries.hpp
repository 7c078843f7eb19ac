// The shared reads and the guarded state change of the installation and
// removal journals.
//
// Connection and pool forms as in settings_queries.hpp.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "zoq/storage/pool.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::storage {

// "SELECT * FROM removal_jobs ORDER BY created_at DESC, id": newest first.
std::expected<std::vector<RemovalJob>, StorageError> storage_list_removal_jobs(Connection& connection);
std::expected<std::vector<RemovalJob>, StorageError> storage_list_removal_jobs(const Pool& pool);

// Compare-and-set: moves the job from `expected_state` to `new_state` in one
// statement. Changing any number of rows but one (no such job, or no longer
// in the expected state) is row-not-found and changes nothing.
std::expected<void, StorageError> storage_transition_removal_job(Connection& connection, std::string_view id,
                                                                 std::string_view expected_state,
                                                                 std::string_view new_state);
std::expected<void, StorageError> storage_transition_removal_job(const Pool& pool, std::string_view id,
                                                                 std::string_view expected_state,
                                                                 std::string_view new_state);

// The completed installation job, without registry id, behind the removal job
// of the same id and release; none is row-not-found.
std::expected<InstallationJob, StorageError> storage_find_restorable_installation_job(Connection& connection,
                                                                                     std::string_view installation_uuid);
std::expected<InstallationJob, StorageError> storage_find_restorable_installation_job(const Pool& pool,
                                                                                     std::string_view installation_uuid);

// The completed installation job that agrees with the managed installation
// of `registry_id` on id, release and digest; no match is nothing, not an error.
std::expected<std::optional<InstallationJob>, StorageError> storage_find_managed_installation_job(
    Connection& connection, std::int64_t registry_id);
std::expected<std::optional<InstallationJob>, StorageError> storage_find_managed_installation_job(
    const Pool& pool, std::int64_t registry_id);

}  // namespace zoq::storage
