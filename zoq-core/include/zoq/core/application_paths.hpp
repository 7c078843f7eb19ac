// ApplicationPaths: the per-user locations of everything the launcher keeps.
//
// data   = $XDG_DATA_HOME/zoq-launcher   (default ~/.local/share/zoq-launcher)
// config = $XDG_CONFIG_HOME/zoq-launcher (default ~/.config/zoq-launcher)
// cache  = $XDG_CACHE_HOME/zoq-launcher  (default ~/.cache/zoq-launcher)
// logs = data/logs, database = data/launcher.sqlite3
//
// Resolved once at start; plain values, copied freely.
#pragma once

#include <expected>
#include <filesystem>

#include "zoq/base/environment.hpp"
#include "zoq/core/application_error.hpp"

namespace zoq::core {

inline constexpr const char* kApplicationFolder = "zoq-launcher";
inline constexpr const char* kDatabaseFileName = "launcher.sqlite3";

struct ApplicationPaths {
  std::filesystem::path data;
  std::filesystem::path config;
  std::filesystem::path cache;
  std::filesystem::path logs;
  std::filesystem::path database;

  // The paths under the three bases (used by tests and by resolution).
  static ApplicationPaths under(const std::filesystem::path& data_base, const std::filesystem::path& config_base,
                                const std::filesystem::path& cache_base);
};

// The paths of the current user, or ApplicationError::NoDirectories when any
// base folder cannot be resolved. Creates nothing.
std::expected<ApplicationPaths, ApplicationError> resolve_application_paths();
std::expected<ApplicationPaths, ApplicationError> resolve_application_paths(const Environment& environment);

// Creates data, config, cache and logs (mode 0700, with missing parents), in
// that order; the first failure is returned as ApplicationError::Io.
std::expected<void, ApplicationError> create_application_directories(const ApplicationPaths& paths);

}  // namespace zoq::core
