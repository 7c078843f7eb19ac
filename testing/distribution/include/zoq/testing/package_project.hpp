// Projects with portable plugin requirements for package tests: a project
// directory whose zoqProject names RuntimeConfigs/PluginRequirements.json,
// its requirements and lock files, and an engine binary directory holding a
// build manifest. Files are written plainly (no atomic writer), as a user's
// editor would.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/plugin/project_requirements.hpp"
#include "zoq/distribution/plugin/verified_plugin_package.hpp"
#include "zoq/distribution/release/build_manifest.hpp"

namespace zoq::testing {

inline constexpr std::string_view kRequirementsReference = "RuntimeConfigs/PluginRequirements.json";

struct PackageProject {
  std::string id;
  std::filesystem::path directory;
  std::filesystem::path manifest;  // canonical zoqProject
  std::filesystem::path requirements() const { return directory / kRequirementsReference; }
  std::filesystem::path lock() const {
    std::filesystem::path lock = requirements();
    lock += ".lock";
    return lock;
  }
};

// Requirements of each plugin from 1.0.0 (mode required, no scope).
distribution::ProjectPluginRequirements requirements_of(std::initializer_list<std::string_view> plugins);
// The file bytes: pretty JSON as the launcher writes them.
std::string requirements_bytes(const distribution::ProjectPluginRequirements& requirements);

// Creates `directory` with zoqProject (engine version "1,2,3" by default);
// with `requirements`, the manifest names the reference and the file holds
// these bytes.
PackageProject write_package_project(const std::filesystem::path& directory, std::string_view id,
                                     std::optional<std::string> requirements = std::nullopt,
                                     std::string_view engine_version = "1,2,3");

// The lock that resolution makes of the project's requirements file over
// `candidates` for `build`, written as the lock file; its bytes.
std::string write_resolved_lock(const PackageProject& project,
                                std::span<const distribution::VerifiedPluginPackage> candidates,
                                const distribution::BuildManifest& build);

// Creates `binary_dir` with zoqBuildManifest.json of `build`.
void write_build_directory(const std::filesystem::path& binary_dir, const distribution::BuildManifest& build);

}  // namespace zoq::testing
