// ApplicationInfo and StartupSnapshot: the record that describes the running
// application and where its state lives, and the first data the page loads.
//
// Both are built fresh for every request; the loaders read the theme only to
// prove that the database answers. Also here: the settings (the theme) as the
// page reads and changes them. The JSON writers keep their fixed key
// order and fail with "path contains invalid UTF-8 characters" for a path
// that is not UTF-8. Safe to call from any number of threads at once.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "zoq/base/json_error.hpp"
#include "zoq/core/application_error.hpp"
#include "zoq/core/application_paths.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::core {

inline constexpr const char* kApplicationVersion = "0.1.0";
// The build target's operating system and processor architecture.
inline constexpr const char* kHostPlatform = "linux";
inline constexpr const char* kHostArchitecture = "x86_64";

struct ApplicationInfo {
  ApplicationPaths paths;
  std::string version;
  std::string platform;
  std::string architecture;
  bool database_ready = true;
};

struct StartupSettings {
  storage::Theme theme = storage::Theme::System;
};

struct StartupSnapshot {
  StartupSettings settings;
  ApplicationInfo diagnostics;
};

// Never fails; database_ready is always true.
ApplicationInfo describe_application(const ApplicationPaths& paths);

// Reads the theme on the state's pool (blocking the calling thread for one
// statement), then describes the application. Error: ApplicationError::Storage.
std::expected<ApplicationInfo, ApplicationError> load_application_info(const ApplicationState& state);
// The same, writing "initial desktop state loaded" on success only.
std::expected<StartupSnapshot, ApplicationError> load_startup_snapshot(const ApplicationState& state);

// The settings row's theme, as the page's settings. Error: ApplicationError::Storage.
std::expected<StartupSettings, ApplicationError> load_settings(const storage::Pool& pool);
// Stores the theme, then writes "theme updated" (target zoq_core, field
// `theme` = its display name); the row is not read back. Error:
// ApplicationError::Storage, the stored theme unchanged.
std::expected<StartupSettings, ApplicationError> save_theme(const storage::Pool& pool, storage::Theme theme);

// {"theme":"system"|"light"|"dark"}
nlohmann::ordered_json settings_to_json(const StartupSettings& settings);
// {"data","config","cache","logs","database"}
std::expected<nlohmann::ordered_json, JsonError> application_paths_to_json(const ApplicationPaths& paths);
// {"version","platform","architecture","database_ready","paths"}
std::expected<nlohmann::ordered_json, JsonError> application_info_to_json(const ApplicationInfo& info);
// {"settings":{"theme":...},"diagnostics":{...}}, compact.
std::expected<std::string, JsonError> startup_snapshot_to_json(StartupSnapshot snapshot);

}  // namespace zoq::core
