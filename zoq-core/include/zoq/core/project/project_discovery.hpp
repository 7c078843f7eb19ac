// The read side of the project registry that needs no database: discovering
// project manifests under a directory, re-reading one registered project's
// manifest with its identity check, and checking a relocation target.
//
// Every function is blocking file-system work for one blocking-pool thread;
// none holds anything shared or takes a lock.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/core/module_errors.hpp"
#include "zoq/core/project/project_manifest.hpp"

namespace zoq::core::project {

// The walk's bounds: directories examined, entries taken from one directory,
// directories pending, and the deepest level that is still listed (one level
// further is examined for a manifest only).
struct DiscoveryLimits {
  std::size_t directories = 2048;
  std::size_t entries_per_directory = 2048;
  std::size_t pending = 2048;
  std::size_t listed_depth = 4;
};

struct ProjectDiscovery {
  std::vector<ProjectManifest> projects;  // sorted by manifest path bytes
  std::vector<std::string> diagnostics;   // in the order met
};

// The projects found depth-first under `directory`. A directory holding a
// manifest is not searched further; `.git`, `Output`, `Workspace`,
// `AssetCache` and `node_modules` are never entered, nor links to directories.
// Unreadable manifests and unlistable directories become diagnostics. Errors:
// `Io` when the start cannot be canonicalised or an entry cannot be read.
std::expected<ProjectDiscovery, ProjectError> discover_projects(const std::filesystem::path& directory,
                                                                const DiscoveryLimits& limits = {});

// The manifest at `manifest_path`, which must still carry `expected_id`
// (exact text), else `Invalid` "Project UUID changed.". Reader errors pass.
std::expected<ProjectManifest, ProjectError> reread_project_manifest_task(std::string_view expected_id,
                                                                          const std::filesystem::path& manifest_path);

// The manifest at `new_path` (file or directory), read only once the old
// manifest is gone: an old manifest still there is `Invalid` "Original
// manifest still exists; refusing to replace it with a duplicate"; an old
// path that cannot be examined is `Io`.
std::expected<ProjectManifest, ProjectError> relocate_project_manifest(const std::filesystem::path& old_manifest_path,
                                                                       const std::filesystem::path& new_path);

}  // namespace zoq::core::project
