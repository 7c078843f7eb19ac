/*
 * Keeps the installations table and its default entry, with these functions leaving at most one
 * row marked default. The first registration becomes the default, a later choice moves the mark,
 * and removing the default row hands the mark to the lowest remaining id. Changes that need
 * several statements run in an immediate transaction, so other connections never see the state in
 * between.
 */
#include "zoq/storage/installation_registry_queries.hpp"

namespace zoq::storage {

namespace {

// In a table without a default the new row gets is_default 1, otherwise 0. Registering a known
// binary_dir again keeps its id and default mark, and a null sdk_root keeps the stored one instead
// of erasing it.
constexpr std::string_view kRegisterExternal =
    "INSERT INTO installations(binary_dir, sdk_root, is_default)\n"
    "             VALUES (?, ?, NOT EXISTS(SELECT 1 FROM installations WHERE is_default = 1))\n"
    "             ON CONFLICT(binary_dir) DO UPDATE SET sdk_root = COALESCE(excluded.sdk_root, installations.sdk_root)\n"
    "             RETURNING id, binary_dir, sdk_root, is_default";

constexpr std::string_view kClearDefault = "UPDATE installations SET is_default = 0 WHERE is_default = 1";
constexpr std::string_view kSetDefault = "UPDATE installations SET is_default = 1 WHERE id = ?";
constexpr std::string_view kDelete = "DELETE FROM installations WHERE id = ?";
// With ids 2, 5 and 7 and 2 as default, deleting 2 elects 5, while deleting 7 changes nothing
// because a default still exists. In an empty table MIN gives NULL, which matches no row.
constexpr std::string_view kElectDefault =
    "UPDATE installations SET is_default = 1\n"
    "             WHERE id = (SELECT MIN(id) FROM installations)\n"
    "             AND NOT EXISTS(SELECT 1 FROM installations WHERE is_default = 1)";

std::expected<void, StorageError> require_one_row(std::int64_t changed) {
  if (changed != 1) return std::unexpected(StorageError::row_not_found());
  return {};
}

}  // namespace

std::expected<InstallationRecord, StorageError> storage_register_external_installation(
    Connection& connection, std::string_view binary_dir, std::optional<std::string_view> sdk_root) {
  Statement statement = ZOQ_TRY(connection.query(kRegisterExternal, binary_dir, sdk_root));
  return statement.fetch_one<InstallationRecord>();
}

std::expected<InstallationRecord, StorageError> storage_register_external_installation(
    const Pool& pool, std::string_view binary_dir, std::optional<std::string_view> sdk_root) {
  return pool.call(
      [binary_dir, sdk_root](Connection& c) { return storage_register_external_installation(c, binary_dir, sdk_root); });
}

// Clearing must come first, since kClearDefault would also wipe a mark that was just set. An
// unknown id returns before the commit, so the clearing is not committed either.
std::expected<void, StorageError> storage_set_default_installation(Connection& connection, std::int64_t id) {
  Transaction transaction = ZOQ_TRY(connection.begin_immediate());
  ZOQ_TRY(connection.execute(kClearDefault));
  const std::int64_t changed = ZOQ_TRY(connection.execute(kSetDefault, id));
  ZOQ_TRY(require_one_row(changed));
  return transaction.commit();
}

std::expected<void, StorageError> storage_set_default_installation(const Pool& pool, std::int64_t id) {
  return pool.call([id](Connection& c) { return storage_set_default_installation(c, id); });
}

// The election runs after the delete, because before it the outgoing default would still satisfy
// the EXISTS test and block a successor.
std::expected<void, StorageError> storage_unregister_installation(Connection& connection, std::int64_t id) {
  Transaction transaction = ZOQ_TRY(connection.begin_immediate());
  const std::int64_t changed = ZOQ_TRY(connection.execute(kDelete, id));
  ZOQ_TRY(require_one_row(changed));
  ZOQ_TRY(connection.execute(kElectDefault));
  return transaction.commit();
}

std::expected<void, StorageError> storage_unregister_installation(const Pool& pool, std::int64_t id) {
  return pool.call([id](Connection& c) { return storage_unregister_installation(c, id); });
}

}  // namespace zoq::storage
