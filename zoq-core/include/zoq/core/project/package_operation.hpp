// Making a project's plugin packages ready for its engine build: resolve the
// requirements into a lock (or take the lock as it is), bring every locked
// package into the store, and write the prepared environment index that the
// launch check looks for; the lock file is rewritten only when its bytes
// change.
//
// Holds the project's prepare.lock for its whole run and the store's
// maintenance lock shared from the acquisition on. The project files are
// compared byte for byte with what was first read before anything is
// written, so an edit during the downloads writes nothing. Blocking (database,
// signed reads and downloads included) and awaiting nothing else: run it
// whole on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "zoq/core/application_state.hpp"
#include "zoq/core/module_errors.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"

namespace zoq::core::project {

enum class PackageOperation : std::uint8_t { resolve, restore, update, repair };

// "resolve", "restore", "update" or "repair"; nothing for any other text.
std::optional<PackageOperation> parse_package_operation(std::string_view text);

// A seam for tests: called after the packages are acquired and before the
// project files are compared with what was first read.
using AcquiredPackagesHook = std::function<void()>;

// `repository` null is offline: resolve and update then fail, restore and
// repair succeed only with every package already in the store. Errors: the
// database's (Storage), the manifest reader's, and PluginEnvironment with
// "project UUID changed", "project package operation is already running:
// {}", "select an Engine build compatible with the project", "resolution
// requires an authenticated repository", "resolve this project before
// restoring its packages", "stale plugin lockfile", "project dependencies
// changed during package preparation", "plugin lock has no parent
// directory", the store's, the acquisition's and Io for the writes.
std::expected<PreparedEnvironment, ProjectError> run_project_package_operation(
    const ApplicationState& application, std::string_view project_id, std::int64_t installation_id,
    PackageOperation operation, const distribution::repository::TrustedRepository* repository,
    const AcquiredPackagesHook& before_files_check = {});

}  // namespace zoq::core::project
