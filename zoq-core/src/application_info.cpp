/*
 * Collects the facts the desktop shows at startup, reads and saves the theme, and turns the
 * results into ordered JSON. Each loader goes to the database through the theme query and returns
 * its error at once. The JSON writers nest: the snapshot holds the settings and the application
 * info, which in turn holds the paths.
 */
#include "zoq/core/application_info.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "zoq/base/log.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/performance.hpp"

namespace zoq::core {

ApplicationInfo describe_application(const ApplicationPaths& paths) {
  // The final true becomes database_ready and is not checked here. Both loaders in this file call
  // this after a successful theme read, which is what backs the value.
  return ApplicationInfo{paths, kApplicationVersion, kHostPlatform, kHostArchitecture, true};
}

std::expected<ApplicationInfo, ApplicationError> load_application_info(const ApplicationState& state) {
  // The theme itself is dropped; the read shows that the database answers, and a failure returns
  // before any info is built.
  ZOQ_TRY(storage::storage_read_theme(state.pool));
  return describe_application(state.paths);
}

std::expected<StartupSnapshot, ApplicationError> load_startup_snapshot(const ApplicationState& state) {
  // Taken before the query, so the reported duration includes the database read.
  const auto start = std::chrono::steady_clock::now();
  const storage::Theme theme = ZOQ_TRY(storage::storage_read_theme(state.pool));
  ApplicationInfo info = describe_application(state.paths);
  performance_event("initial desktop state loaded", {{"operation", "startup_snapshot"}}, start);
  return StartupSnapshot{StartupSettings{theme}, std::move(info)};
}

std::expected<StartupSettings, ApplicationError> load_settings(const storage::Pool& pool) {
  const auto theme = ZOQ_TRY(storage::storage_read_theme(pool));
  return StartupSettings{theme};
}

std::expected<StartupSettings, ApplicationError> save_theme(const storage::Pool& pool, storage::Theme theme) {
  ZOQ_TRY(storage::storage_write_theme(pool, theme));
  // Reached after the write succeeded, so a failed save leaves no "theme updated" entry.
  ZOQ_LOG(log::Level::Info, "zoq_core", "theme updated", {"theme", storage::theme_name(theme)});
  return StartupSettings{theme};
}

nlohmann::ordered_json settings_to_json(const StartupSettings& settings) {
  nlohmann::ordered_json j;
  j["theme"] = std::string(storage::theme_text(settings.theme));
  return j;
}

// One path that cannot be turned into JSON text fails the whole object, and through it the
// application info and the startup snapshot.
std::expected<nlohmann::ordered_json, JsonError> application_paths_to_json(const ApplicationPaths& paths) {
  nlohmann::ordered_json j;
  j["data"] = ZOQ_TRY(path_json_text(paths.data));
  j["config"] = ZOQ_TRY(path_json_text(paths.config));
  j["cache"] = ZOQ_TRY(path_json_text(paths.cache));
  j["logs"] = ZOQ_TRY(path_json_text(paths.logs));
  j["database"] = ZOQ_TRY(path_json_text(paths.database));
  return j;
}

std::expected<nlohmann::ordered_json, JsonError> application_info_to_json(const ApplicationInfo& info) {
  nlohmann::ordered_json j;
  j["version"] = info.version;
  j["platform"] = info.platform;
  j["architecture"] = info.architecture;
  j["database_ready"] = info.database_ready;
  j["paths"] = ZOQ_TRY(application_paths_to_json(info.paths));
  return j;
}

std::expected<std::string, JsonError> startup_snapshot_to_json(StartupSnapshot snapshot) {
  nlohmann::ordered_json j;
  j["settings"] = settings_to_json(snapshot.settings);
  j["diagnostics"] = ZOQ_TRY(application_info_to_json(snapshot.diagnostics));
  std::string out;
  out.reserve(128);
  out = j.dump();
  return out;
}

}  // namespace zoq::core
