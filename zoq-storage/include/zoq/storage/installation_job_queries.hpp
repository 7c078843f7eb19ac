// The statements of the installation journal (`installation_jobs`): the
// pending insert, the guarded touch that proves a row is still the pending
// job of its release, and the completion inside the publishing transaction.
//
// Connection forms only: the touch and the completion run on the caller's
// open transaction, the others as their own autocommit statements.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "zoq/storage/connection.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::storage {

// "INSERT INTO installation_jobs(id, release_id, target_json, components_json, state) VALUES (?, ?, ?, ?, 'pending')"
std::expected<void, StorageError> storage_insert_installation_job(Connection& connection, std::string_view id,
                                                                  std::string_view release_id,
                                                                  std::string_view target_json,
                                                                  std::string_view components_json);

// Sets updated_at of the pending row of `id` and `release_id`; any count of
// changed rows but one is row-not-found.
std::expected<void, StorageError> storage_touch_pending_installation_job(Connection& connection, std::string_view id,
                                                                         std::string_view release_id);

// Marks the row completed with its registry id; the count is not checked
// (the touch in the same transaction proved the row).
std::expected<void, StorageError> storage_complete_installation_job(Connection& connection, std::string_view id,
                                                                    std::int64_t registry_id);

// The whole journal, newest first, equal times by ascending id.
std::expected<std::vector<InstallationJob>, StorageError> storage_list_installation_jobs(Connection& connection);

// The pending row of `id` becomes 'interrupted'; the count is not checked
// (a row already moved on stays as it is).
std::expected<void, StorageError> storage_interrupt_installation_job(Connection& connection, std::string_view id);

}  // namespace zoq::storage
