// Changes of the project registry by the user: import, relocation,
// association with an engine build, favourite mark and forgetting.
//
// Import and relocation read the manifest on the blocking pool while they
// hold the package store's maintenance lock shared (package maintenance,
// which holds it exclusively, makes them fail at once, and they it); the
// other three are one statement each and take no lock. Nothing is written
// before the final single statement, so any failure leaves the registry as it
// was; a lost race with another registration fails with `Storage` instead of
// overwriting. Each call waits on the caller's thread (a command task).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "zoq/core/module_errors.hpp"
#include "zoq/core/project/project_discovery.hpp"
#include "zoq/storage/pool.hpp"

namespace zoq::core::project {

inline constexpr const char* kRegisteredElsewhere =
    "Project UUID already registered at another path; use Relocate if it was moved";
inline constexpr const char* kRelocatedIdMismatch = "Relocated project UUID does not match";

// discover_projects on the blocking pool; a failed task is `Task`.
std::expected<ProjectDiscovery, ProjectError> discover_projects_task(const std::filesystem::path& directory);

// Registers the manifest at `path` (file or directory), or refreshes the name
// and engine version of its row when it is registered at that very path.
std::expected<void, ProjectError> import_project(const storage::Pool& pool, const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& path);

// Moves the registration of `id` to the manifest at `path`, once its
// registered manifest is gone; the row keeps association, mark and launch time.
std::expected<void, ProjectError> relocate_project(const storage::Pool& pool, const std::filesystem::path& data_dir,
                                                   std::string_view id, const std::filesystem::path& path);

// Associates the project with an installation, or clears the association.
std::expected<void, ProjectError> set_project_installation(const storage::Pool& pool, std::string_view id,
                                                           std::optional<std::int64_t> installation);
std::expected<void, ProjectError> set_project_favorite(const storage::Pool& pool, std::string_view id, bool favorite);
// Deletes the registry row only; the project's files stay.
std::expected<void, ProjectError> forget_project(const storage::Pool& pool, std::string_view id);

}  // namespace zoq::core::project
