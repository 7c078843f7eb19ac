/*
 * Reads and writes the single settings row, whose id is 1, and looks up and registers
 * installations. Themes are stored as text and converted through kThemeSpellings, whose positions
 * stand for the enum values. Writers check that exactly one row changed, so a missing settings row
 * is reported and not created.
 */
#include "zoq/storage/settings_queries.hpp"

namespace zoq::storage {

// A value outside the table falls back to the first spelling instead of reading past the end.
std::string_view theme_text(Theme theme) {
  const auto index = static_cast<std::size_t>(theme);
  return index < kThemeSpellings.size() ? kThemeSpellings[index] : kThemeSpellings[0];
}

std::string_view theme_name(Theme theme) {
  switch (theme) {
    case Theme::Light: return "Light";
    case Theme::Dark: return "Dark";
    default: return "System";
  }
}

// Reverse of theme_text: a match at index 1 becomes the Theme with value 1, so the spellings must
// stay in enum order. The comparison is exact, including case.
std::optional<Theme> parse_theme(std::string_view text) {
  for (std::size_t i = 0; i < kThemeSpellings.size(); ++i) {
    if (kThemeSpellings[i] == text) return static_cast<Theme>(i);
  }
  return std::nullopt;
}

std::expected<Theme, StorageError> storage_read_theme(Connection& connection) {
  Statement statement = ZOQ_TRY(connection.prepare("SELECT theme FROM settings WHERE id = 1"));
  const std::string text = ZOQ_TRY(statement.fetch_scalar<std::string>());
  const auto theme = parse_theme(text);
  // Unknown text is returned as an error that carries it, not replaced by a default theme.
  if (!theme) return std::unexpected(StorageError::invalid_theme(text));
  return *theme;
}

std::expected<Theme, StorageError> storage_read_theme(const Pool& pool) {
  return pool.call([](Connection& c) { return storage_read_theme(c); });
}

std::expected<void, StorageError> storage_write_theme(Connection& connection, Theme theme) {
  const std::int64_t changed = ZOQ_TRY(connection.execute("UPDATE settings SET theme = ? WHERE id = 1", theme_text(theme)));
  // SQLite counts matched rows even if the value stays the same, so saving the current theme again
  // still gives 1.
  if (changed != 1) return std::unexpected(StorageError::row_not_found());
  return {};
}

std::expected<void, StorageError> storage_write_theme(const Pool& pool, Theme theme) {
  return pool.call([theme](Connection& c) { return storage_write_theme(c, theme); });
}

std::expected<void, StorageError> storage_write_distribution_preferences(const Pool& pool,
                                                                         const std::optional<std::string>& text) {
  // The text is captured by reference and must stay alive until the call returns; without a value
  // the preferences are cleared.
  return pool.call([&text](Connection& c) -> std::expected<void, StorageError> {
    const std::int64_t changed =
        ZOQ_TRY(c.execute("UPDATE settings SET distribution_preferences = ? WHERE id = 1", text));
    if (changed != 1) return std::unexpected(StorageError::row_not_found());
    return {};
  });
}

std::expected<InstallationRecord, StorageError> storage_get_installation(Connection& connection, std::int64_t id) {
  Statement statement =
      ZOQ_TRY(connection.query("SELECT id, binary_dir, sdk_root, is_default FROM installations WHERE id = ?", id));
  return statement.fetch_one<InstallationRecord>();
}

std::expected<InstallationRecord, StorageError> storage_get_installation(const Pool& pool, std::int64_t id) {
  return pool.call([id](Connection& c) { return storage_get_installation(c, id); });
}

// Unlike storage_get_installation, a missing id is a normal, empty result here, and errors are
// left for failed queries.
std::expected<std::optional<InstallationRecord>, StorageError> storage_find_installation(const Pool& pool,
                                                                                        std::int64_t id) {
  return pool.call([id](Connection& c) -> std::expected<std::optional<InstallationRecord>, StorageError> {
    Statement statement =
        ZOQ_TRY(c.query("SELECT id, binary_dir, sdk_root, is_default FROM installations WHERE id = ?", id));
    return statement.fetch_optional<InstallationRecord>();
  });
}

// Adds the installation and its managed entry but opens no transaction, so a caller that needs
// both or neither must hold one, as the restore in the removal queries does. In an empty table the
// new row becomes the default; while a default exists, later ones get 0.
std::expected<InstallationRecord, StorageError> storage_register_managed_installation(
    Connection& connection, std::string_view binary_dir, std::string_view root_path, std::string_view installation_uuid,
    std::string_view release_id, std::string_view release_sha256) {
  // The default is elected inside the insert itself, so two racing
  // registrations cannot both see "no default"; the partial unique index
  // backs this up.
  Statement insert = ZOQ_TRY(connection.query(
      "INSERT INTO installations (binary_dir, sdk_root, is_default) "
      "VALUES (?, ?, NOT EXISTS (SELECT 1 FROM installations WHERE is_default = 1)) "
      "RETURNING id, binary_dir, sdk_root, is_default",
      binary_dir, root_path));
  InstallationRecord record = ZOQ_TRY(insert.fetch_one<InstallationRecord>());
  // The generated id ties the two rows together. The root path is stored in both, and
  // storage_record_removal later requires the copies to be equal.
  ZOQ_TRY(connection.execute(
      "INSERT INTO managed_installations(registry_id, installation_uuid, release_id, release_sha256, root_path) "
      "VALUES (?, ?, ?, ?, ?)",
      record.id, installation_uuid, release_id, release_sha256, root_path));
  return record;
}

}  // namespace zoq::storage
