// Adding, re-ranging or removing one direct plugin requirement of a project
// in two phases that run the same computation: without an approval it returns
// the plan and an approval digest of everything the plan was computed from;
// with that approval it recomputes, refuses any difference, installs the
// locked packages, writes the prepared environment and commits a new
// requirements file, its lock and the manifest reference.
//
// Requirements and locks are never edited in place: each applied change
// writes a new pair under a fresh name, and the manifest's rename onto its
// file is the commit point. The project files are compared again with what was
// first read just before the commit, so an edit by another program meanwhile
// aborts the change with nothing committed.
//
// Holds the project's prepare.lock for the whole call and, while it installs,
// the store's maintenance lock shared. Blocking (signed reads and downloads
// included) and awaiting nothing else: run it whole on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/json_error.hpp"
#include "zoq/core/application_paths.hpp"
#include "zoq/core/module_errors.hpp"
#include "zoq/core/project/package_plan.hpp"
#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/plugin/project_requirements.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"

namespace zoq::core::project {

struct SetRequirement {
  std::string plugin;
  distribution::VersionRange version;
};
struct RemoveRequirement {
  std::string plugin;
};
using DependencyChange = std::variant<SetRequirement, RemoveRequirement>;

struct DependencyPlan {
  std::string approval;
  std::vector<distribution::LockedPlugin> before;
  std::vector<distribution::PluginDependency> requirements;
  PackagePlan packages;
  std::optional<std::filesystem::path> index;  // set by a successful apply only
};

// Compact {approval, before, requirements, packages, index}; an index that is
// not UTF-8 fails with "path contains invalid UTF-8 characters".
std::expected<std::string, JsonError> dependency_plan_to_json(const DependencyPlan& plan);

struct ProjectRegistration {
  std::string id;
  std::filesystem::path manifest_path;
};

// A seam for tests: called once the new files are staged and before they are
// checked against what was first read, where another program's edit is raced.
using StagedCommitHook = std::function<void()>;

// Errors: the Invalid texts of the change ("Project UUID changed.", "Select an
// Engine installation compatible with the project.", "Migrate the legacy
// plugin configuration before changing requirements.", "The project or
// signed resolution changed. Review the dependency plan again.", "Project
// files changed during package preparation.", ...), distribution failures as
// PluginEnvironment and I/O failures as Io.
std::expected<DependencyPlan, ProjectError> apply_project_dependency_change(
    const ApplicationPaths& paths, const ProjectRegistration& project, const std::filesystem::path& binary_dir,
    const distribution::repository::TrustedRepository& repository, const DependencyChange& change,
    const std::optional<std::string>& approval, const StagedCommitHook& before_commit_check = {});

// Edits the plugin list: `set` re-ranges the first unscoped entry of the
// plugin or appends a required one; `remove` drops the first unscoped entry.
std::expected<void, ProjectError> apply_requirement_change(std::vector<distribution::PluginDependency>& plugins,
                                                           const DependencyChange& change);

// The content written and flushed to a new temporary file beside `target`,
// not yet renamed; `mode` keeps a replaced file's permission bits. Without a
// parent: "Project file has no parent directory.".
std::expected<StagedFile, ProjectError> stage_project_file(const std::filesystem::path& target,
                                                           std::string_view content,
                                                           std::optional<mode_t> mode = std::nullopt);

// SHA-256 over the manifest, the current requirements and lock (each
// optional) and the new lock, each as 0x00 when absent or 0x01, its length as
// a little-endian u64 and its bytes.
std::string dependency_approval_digest(std::string_view manifest, const std::optional<std::string>& requirements,
                                       const std::optional<std::string>& lock, std::string_view new_lock);

}  // namespace zoq::core::project
