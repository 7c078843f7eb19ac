// Starting engine tools for projects: the Editor of an installation told to
// create a new project, and the Editor or Player of a suitable installation
// on a registered project (the given one, else the project's association,
// else the first compatible build), stamping `last_launched` after a start.
//
// The installation is chosen on the caller (file and inspection work on the
// blocking pool); the started process is handed to `done` from the launch's
// last step, so nothing waits for the start. No lock of their own: the launch
// takes the installation lock and lease.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "zoq/core/application_state.hpp"
#include "zoq/core/engine/engine_process.hpp"
#include "zoq/core/engine/tool.hpp"
#include "zoq/core/module_errors.hpp"

namespace zoq::core::project {

inline constexpr const char* kProjectLaunchTools = "Project launch supports Editor or Player";
inline constexpr const char* kInstallationLacksTool = "Selected installation does not provide the requested tool";
inline constexpr const char* kIncompatibleSourceVersion = "Selected engine source version is incompatible with this project";
inline constexpr const char* kUnknownVersionNeedsConsent =
    "Engine version is unknown; explicitly acknowledge before launching";

using ProjectLaunchDone = std::move_only_function<void(std::expected<engine::EngineProcess, ProjectError>)>;

// `done` runs on one of the blocking pool's threads, or at once when the
// launch is refused before it starts.
void start_project_creation(const ApplicationState& application, std::int64_t installation, ProjectLaunchDone done);
void start_project_open(const ApplicationState& application, std::string_view project_id,
                        std::optional<std::int64_t> installation, engine::Tool tool, bool allow_unknown,
                        ProjectLaunchDone done);

}  // namespace zoq::core::project
