// The setup step: run once by the shell on the main thread after window
// "main" exists. Opens the database (blocking the loop until it is open and
// migrated), registers ApplicationState and DistributionCancelState, builds
// the tray and writes "desktop setup phase completed".
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "commands/command_context.hpp"
#include "lifecycle/app_handle.hpp"
#include "shell/application.hpp"
#include "zoq/core/application_error.hpp"
#include "zoq/core/application_paths.hpp"
#include "zoq/core/application_state.hpp"

namespace zoq::desktop {

// Opens the application's storage: core::open_application_storage, or a
// test's replacement.
using StorageOpener =
    std::function<std::expected<core::ApplicationState, core::ApplicationError>(core::ApplicationPaths)>;

std::expected<core::ApplicationState, core::ApplicationError> open_application_storage_default(
    core::ApplicationPaths paths);

// Fails with the storage error's display text; nothing is registered then.
// The states go to the shell's registry and to the commands' `command_states`.
std::expected<void, std::string> desktop_setup(core::ApplicationPaths paths, shell::Application& application,
                                               SharedStates& command_states, AppHandle& app,
                                               const StorageOpener& open_storage = open_application_storage_default);

}  // namespace zoq::desktop
