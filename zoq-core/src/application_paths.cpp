/*
 * Works out where the application keeps its data, configuration, cache, logs and database from the
 * environment, and creates the directories. Resolving touches no file; creation is a separate call
 * that takes the resolved paths.
 */
#include "zoq/core/application_paths.hpp"

#include <optional>

#include "zoq/base/directories.hpp"

namespace zoq::core {

namespace {
// An XDG base: the variable when it holds an absolute path, else HOME joined
// with the default; empty or relative values are ignored (XDG rule).
std::optional<std::filesystem::path> xdg_base(const Environment& env, const char* variable, const char* home_default) {
  // A relative value such as "data" is treated as unset and falls through to HOME.
  if (auto value = env.get(variable); value && !value->empty() && value->front() == '/') {
    return std::filesystem::path(*value);
  }
  if (auto home = env.get("HOME"); home && !home->empty() && home->front() == '/') {
    return std::filesystem::path(*home) / home_default;
  }
  return std::nullopt;
}
}  // namespace

// With a data base of "/home/u/.local/share", logs and the database both land inside the
// application folder below it, not under the config or cache base.
ApplicationPaths ApplicationPaths::under(const std::filesystem::path& data_base,
                                         const std::filesystem::path& config_base,
                                         const std::filesystem::path& cache_base) {
  ApplicationPaths paths;
  paths.data = data_base / kApplicationFolder;
  paths.config = config_base / kApplicationFolder;
  paths.cache = cache_base / kApplicationFolder;
  paths.logs = paths.data / "logs";
  paths.database = paths.data / kDatabaseFileName;
  return paths;
}

std::expected<ApplicationPaths, ApplicationError> resolve_application_paths() {
  return resolve_application_paths(Environment::process());
}

std::expected<ApplicationPaths, ApplicationError> resolve_application_paths(const Environment& environment) {
  auto data = xdg_base(environment, "XDG_DATA_HOME", ".local/share");
  auto config = xdg_base(environment, "XDG_CONFIG_HOME", ".config");
  auto cache = xdg_base(environment, "XDG_CACHE_HOME", ".cache");
  // HOME may be missing if all three variables hold absolute paths; otherwise a single unresolved
  // base fails the whole call.
  if (!data || !config || !cache) return std::unexpected(ApplicationError::no_directories());
  return ApplicationPaths::under(*data, *config, *cache);
}

std::expected<void, ApplicationError> create_application_directories(const ApplicationPaths& paths) {
  // Data comes before logs because logs lies inside it. The database path is left out since it
  // names a file.
  for (const auto* dir : {&paths.data, &paths.config, &paths.cache, &paths.logs}) {
    // Stops at the first failure; directories made before it stay in place.
    if (auto created = create_private_directories(*dir); !created) return std::unexpected(created.error());
  }
  return {};
}

}  // namespace zoq::core
