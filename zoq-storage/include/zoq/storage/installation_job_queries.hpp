// The statements of the installation journal (`installation_jobs`): the
// pending insert, the guarded touch that proves a row is still the pending
// job of its release, and the completion inside the publishing transaction.
//
// Connection forms only: the touch and the completion run on the caller's
// open transaction, the insert as its own autocommit statement.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "zoq/storage/connection.hpp"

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

}  // namespace zoq::storage
