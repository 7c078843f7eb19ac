// The writes of removal: recording an uninstall, the purge journal, and the
// one transaction that registers a restored installation again.
//
// Every write is guarded by the state it leaves; a guard that matches no row
// is row-not-found and changes nothing. Connection forms run on the caller's
// connection; pool forms borrow one.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "zoq/storage/pool.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::storage {

// In one immediate transaction: records the removal job "pending" (only while
// the installation is managed under `root_path` as its SDK root, its
// completed journal `installation_uuid` agrees on release and digest, and no
// project is associated with it; an earlier job of the UUID is reused only
// when "restored", its purge journal cleared), deletes the installation row
// (its managed row goes with it and its journal keeps no registry id), and
// elects the smallest remaining id as default when none is left.
std::expected<RemovalJob, StorageError> storage_record_removal(const Pool& pool, std::int64_t registry_id,
                                                               std::string_view installation_uuid,
                                                               std::string_view root_path);

// "pending" to "quarantined" once the tree is moved.
std::expected<void, StorageError> storage_record_quarantined(const Pool& pool, std::string_view id);

// "quarantined" to "purging" together with the journal text.
std::expected<void, StorageError> storage_record_purge_journal(const Pool& pool, std::string_view id,
                                                               std::string_view journal);
// The journal of a job in "purging".
std::expected<std::string, StorageError> storage_read_purge_journal(const Pool& pool, std::string_view id);

// In one immediate transaction: the job "restoring" to "restored" (same id,
// release and root), the installation registered as managed again, and its
// installation job linked to the new registry id. Returns the new row.
std::expected<InstallationRecord, StorageError> storage_register_restored_installation(
    const Pool& pool, std::string_view id, std::string_view release_id, std::string_view release_sha256,
    std::string_view root_path, std::string_view binary_dir);

}  // namespace zoq::storage
