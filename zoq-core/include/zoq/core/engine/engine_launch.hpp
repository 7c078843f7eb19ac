// Starting one of an installation's tools as a child process, alone or on a
// project: under the installation-transactions lock the row is read and a
// shared lease taken; preparation (executable, argument vector, plugin
// environment, log file) runs on the blocking pool without a lock; under the
// process table's guard the launch is admitted, started and recorded, and a
// watcher takes over the lease until the tool ends.
//
// Every failure releases the lease and leaves the table unchanged; a log
// created in preparation stays on disk whatever happens afterwards.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/base/environment.hpp"
#include "zoq/base/file_descriptor.hpp"
#include "zoq/core/engine/engine_launcher.hpp"
#include "zoq/core/engine/tool.hpp"
#include "zoq/core/module_errors.hpp"

namespace zoq::core::engine {

inline constexpr const char* kExecutableMissing = "Requested executable is missing or not executable";
inline constexpr const char* kPlayerNeedsProject = "Player requires a project directory";
inline constexpr const char* kProjectOnlyEditorPlayer = "Project arguments are supported only by Editor and Player";
inline constexpr const char* kExpectedManifest = "Expected an existing zoqProject manifest or its directory";
inline constexpr const char* kProjectHasNoParent = "Project has no parent directory";

struct PreparedLaunch {
  std::filesystem::path binary_dir;  // canonical
  std::filesystem::path executable;
  std::vector<std::string> arguments;
  std::filesystem::path log_path;
  std::string process_id;  // random UUID v4, canonical lower-case text
  FileDescriptor output;
  FileDescriptor error;  // a duplicate of `output`
};

// Blocking. Errors: `Io` (canonicalisation, the log file), `Invalid` (the
// refusals above, a manifest the reader refuses), `PluginEnvironment` (the
// requirements or the environment of a project that declares them).
std::expected<PreparedLaunch, EngineError> prepare_engine_launch(const std::filesystem::path& binary_dir,
                                                                 const std::filesystem::path& data_dir,
                                                                 const std::filesystem::path& logs_dir,
                                                                 const std::optional<std::filesystem::path>& project,
                                                                 bool create, Tool tool);

// The child's PATH: the binary directory, then the launcher's own entries;
// a directory holding ":" cannot be joined.
std::expected<std::string, EngineError> child_search_path(const std::filesystem::path& binary_dir,
                                                          const std::optional<std::string>& launcher_path);

// Starts the launch without waiting: the lock, row and lease are taken now,
// the preparation runs on the blocking pool and the start under the process
// table's guard; `done` receives the started process (or the refusal) on one
// of the blocking pool's threads, or at once when the lease is refused.
// `environment` supplies the launcher's PATH, read now. Only a started
// tool's watcher keeps the lease past `done`; a refusal has closed it.
using LaunchDone = std::move_only_function<void(std::expected<EngineProcess, EngineError>)>;
void start_engine_tool(const EngineLauncher& launcher, std::int64_t installation_id, Tool tool,
                       const std::optional<std::filesystem::path>& project, bool create,
                       const Environment& environment, LaunchDone done);

// Test point (zoq/base/test_point.hpp), reached on the thread that runs
// `done` just before it runs it: whatever the launch frees before its answer
// is free by then, and its steps have not yet let go of anything else.
inline constexpr std::string_view kLaunchAnsweringPoint = "engine-launch.answering";

// The same, blocking the caller until the tool is started (or refused); the
// watcher runs on the shared blocking pool's executor.
std::expected<EngineProcess, EngineError> launch_engine_tool(const EngineLauncher& launcher,
                                                             std::int64_t installation_id, Tool tool,
                                                             const std::optional<std::filesystem::path>& project,
                                                             bool create,
                                                             const Environment& environment = Environment::process());

// A random version-4 UUID in canonical lower-case text.
std::expected<std::string, IoError> random_uuid_text();

}  // namespace zoq::core::engine
