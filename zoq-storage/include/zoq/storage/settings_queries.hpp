// Queries of the settings row and the installation registry that other code
// calls by name: the theme (read and written), one registered installation,
// and the registration of a managed installation in two tables at once.
//
// Every query takes the caller's connection (or open transaction's
// connection), or the pool: the pool form borrows one connection for the
// query and blocks the calling thread until it is done, so async code hands
// the connection form to Pool::run/post instead. Errors: StorageError, the
// row-not-found text when a single-row read finds nothing.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/storage/pool.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::storage {

enum class Theme { System, Light, Dark };

// The one spelling of each theme, by its number: the stored text, the JSON
// text the page sends and receives, and the command table's names.
inline constexpr std::array<std::string_view, 3> kThemeSpellings = {"system", "light", "dark"};

// "system", "light" or "dark": the stored and sent text.
std::string_view theme_text(Theme theme);
// "System", "Light" or "Dark": the debug name logs show.
std::string_view theme_name(Theme theme);
// The theme of an exact, case-sensitive text, or nothing.
std::optional<Theme> parse_theme(std::string_view text);

// "SELECT theme FROM settings WHERE id = 1". Any text but the three names is
// StorageError::InvalidTheme carrying the text unchanged.
std::expected<Theme, StorageError> storage_read_theme(Connection& connection);
std::expected<Theme, StorageError> storage_read_theme(const Pool& pool);

// "UPDATE settings SET theme = ? WHERE id = 1" with the theme's text bound;
// any count of changed rows but one is the row-not-found error.
std::expected<void, StorageError> storage_write_theme(Connection& connection, Theme theme);
std::expected<void, StorageError> storage_write_theme(const Pool& pool, Theme theme);

// "UPDATE settings SET distribution_preferences = ? WHERE id = 1" with the
// saved repository text, or NULL to clear it; any count of changed rows but
// one is the row-not-found error.
std::expected<void, StorageError> storage_write_distribution_preferences(const Pool& pool,
                                                                         const std::optional<std::string>& text);

// One installation by registry id; an id no row holds is row-not-found.
std::expected<InstallationRecord, StorageError> storage_get_installation(Connection& connection, std::int64_t id);
std::expected<InstallationRecord, StorageError> storage_get_installation(const Pool& pool, std::int64_t id);
// The same, with nothing for an id no row holds.
std::expected<std::optional<InstallationRecord>, StorageError> storage_find_installation(const Pool& pool,
                                                                                        std::int64_t id);

// Inserts the installation (it becomes the default exactly when no default
// exists, decided inside the one INSERT) and its managed_installations row,
// on the caller's connection; never begins or commits a transaction, so the
// caller's transaction decides whether both rows stay.
std::expected<InstallationRecord, StorageError> storage_register_managed_installation(
    Connection& connection, std::string_view binary_dir, std::string_view root_path, std::string_view installation_uuid,
    std::string_view release_id, std::string_view release_sha256);

}  // namespace zoq::storage
