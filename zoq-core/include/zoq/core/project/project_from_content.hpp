// A project of the user's own made from an installed sample or template: the
// engine build's archive tool instantiates the content project at the
// destination (the launcher never copies the tree itself), and the launcher
// prepares everything around it -- the content and build checks, the plugin
// packages the content project requires for the build, the tool's log, the
// new project's own lock and prepared environment, and its registration.
//
// Holds the store's maintenance lock shared for the whole run, so package
// maintenance cannot collect what the tool copies from. Nothing is created
// before the tool runs; after a successful run the project stays on disk
// whatever happens next. `create_project_from_content` blocks (database,
// downloads, the child process); `start_project_from_content` does not.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>

#include "zoq/core/application_state.hpp"
#include "zoq/core/module_errors.hpp"
#include "zoq/distribution/plugin_environment/plugin_environment_index.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::core::project {

inline constexpr std::string_view kArchiveToolEntryPoint = "archive-tool";

// The registered project row. `repository` null is offline (allowed only
// when the content project declares no plugins). Errors (Invalid): "install
// this sample or template before creating a project", "the selected Engine
// build does not provide ArchiveTool", "ArchiveTool must be a regular Engine
// executable", "The reference project requires a trusted repository for its
// plugins.", "Choose a project folder outside the managed package store.",
// "Choose a new or empty folder for the project." (before the tool runs),
// "Engine project creation failed (exit code: N). See <log>.", "Engine
// created a copy at <destination>. Its dependency lock could not be
// published: ...", "Project UUID already registered at another path; use
// Relocate if it was moved"; neighbours' errors in their variants.
std::expected<storage::ProjectRecord, ProjectError> create_project_from_content(
    const ApplicationState& application, std::int64_t installation_id, std::string_view destination,
    std::string_view digest, const distribution::repository::TrustedRepository* repository);

// The same without blocking the caller: the file and database steps and the
// plugin acquisition run on the blocking pool, the wait for the archive
// tool's end on `executor` (the tool is awaited through its pidfd, never a
// blocked thread), and `done` receives the outcome on one of those threads.
// A tool that is killed ends the run with its exit code (128 + signal).
// `application` must outlive `done`; the run keeps `repository` (and its
// trust root's provider.lock) until it ends. Every lock the run took, and
// `repository`, are let go before `done` runs, or before it ends for a run
// dropped unfinished.
using ContentCreationDone = std::move_only_function<void(std::expected<storage::ProjectRecord, ProjectError>)>;

// Test point (zoq/base/test_point.hpp), reached on the thread that ran `done`
// once it has returned.
inline constexpr std::string_view kContentCreationAnsweredPoint = "content-creation.answered";
void start_project_from_content(const ApplicationState& application, std::int64_t installation_id,
                                std::string destination, std::string digest,
                                std::shared_ptr<const distribution::repository::TrustedRepository> repository,
                                asio::any_io_executor executor, ContentCreationDone done);

// The new project's lock (created, never replacing) and prepared index, after
// checking that its requirements are byte for byte the content project's.
std::expected<void, ProjectError> copy_project_requirements(const std::filesystem::path& manifest_path,
                                                            std::string_view content_requirements,
                                                            const distribution::PluginEnvironmentIndex& index,
                                                            const ApplicationPaths& paths, std::string_view lock);

}  // namespace zoq::core::project
