// The writes of the local engine registry (`installations`): registering an
// external build, choosing the default and unregistering.
//
// Every form keeps the invariant that a non-empty registry has exactly one
// default row (given it had one, or was empty): the first registration is the
// default, the default moves inside one transaction (cleared, then set, which
// the partial unique index requires), and removing the default re-elects the
// smallest remaining id in the same transaction.
//
// Connection forms run on the caller's connection; pool forms borrow one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "zoq/storage/pool.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::storage {

// Inserts the binary directory (the default exactly when no default exists),
// or, when it is registered already, keeps its row, id and default mark and
// replaces its SDK root only by a newly found one. One statement, no
// transaction; returns the row.
std::expected<InstallationRecord, StorageError> storage_register_external_installation(
    Connection& connection, std::string_view binary_dir, std::optional<std::string_view> sdk_root);
std::expected<InstallationRecord, StorageError> storage_register_external_installation(
    const Pool& pool, std::string_view binary_dir, std::optional<std::string_view> sdk_root);

// Makes `id` the only default in one immediate transaction; an id no row
// holds is row-not-found and the previous default stays.
std::expected<void, StorageError> storage_set_default_installation(Connection& connection, std::int64_t id);
std::expected<void, StorageError> storage_set_default_installation(const Pool& pool, std::int64_t id);

// Deletes `id` and, when it was the default, elects the smallest remaining id,
// in one immediate transaction; an id no row holds is row-not-found and
// nothing is deleted. Rows referring to it follow the schema's foreign keys.
std::expected<void, StorageError> storage_unregister_installation(Connection& connection, std::int64_t id);
std::expected<void, StorageError> storage_unregister_installation(const Pool& pool, std::int64_t id);

}  // namespace zoq::storage
