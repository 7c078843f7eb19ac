// A project's explicit local plugin environment: the artifacts under the
// roots of a caller's environment index that are exactly what the project's
// fresh lock selects for an engine build, each file of each verified, and
// the record of them as the project's explicit environment index, which every
// launch of the project re-verifies.
//
// Blocking (hashes every module file of every selected artifact); run on the
// blocking pool. Recording holds the project's prepare.lock; checking takes
// no lock and writes nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "zoq/core/module_errors.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/core/project/project_manifest.hpp"
#include "zoq/distribution/plugin_environment/plugin_environment_index.hpp"

namespace zoq::core::project {

struct ExplicitEnvironment {
  PreparedEnvironment environment;  // without index
  // One root per selected artifact, in the order of environment.artifacts.
  distribution::PluginEnvironmentIndex index;
};

// Reads the requirements and lock beside the manifest (the lock must be
// fresh), the build manifest of `build_dir`, discovers the artifacts under
// `environment`'s roots and selects those the lock's resolution for the
// build requires.
std::expected<ExplicitEnvironment, DistributionError> build_explicit_plugin_environment(
    const ProjectManifest& manifest, const std::filesystem::path& build_dir, const std::filesystem::path& environment);

// build_explicit_plugin_environment, then the project's explicit index
// written atomically; a failure before the write leaves the old index.
std::expected<PreparedEnvironment, DistributionError> refresh_explicit_environment(
    const ProjectManifest& manifest, const std::filesystem::path& build_dir, const std::filesystem::path& data_dir,
    const std::filesystem::path& environment);

// Under the project's prepare.lock, the manifest read again (its id must not
// have changed: "Manifest UUID changed"), then a refresh, or with
// `requirements` the migration of a legacy project onto those prepared
// requirements.
std::expected<PreparedEnvironment, ProjectError> prepare_explicit_environment_for_project(
    const ProjectManifest& manifest, const std::filesystem::path& build_dir, const std::filesystem::path& data_dir,
    const std::filesystem::path& environment, const std::optional<std::string>& requirements);

struct ExplicitEnvironmentRequest {
  std::filesystem::path manifest_path;
  std::string expected_project_id;
  std::filesystem::path build_dir;
  std::filesystem::path data_dir;
  std::filesystem::path environment;
  // Prepared requirements (relative to the manifest's directory) to migrate onto.
  std::optional<std::string> requirements;
  // Off without requirements: only check, nothing locked or written.
  bool write = true;
};

std::expected<PreparedEnvironment, ProjectError> prepare_explicit_environment_task(
    const ExplicitEnvironmentRequest& request);

}  // namespace zoq::core::project
