// The launch check: which environment index an engine tool gets for a project
// that declares plugin requirements, and whether that index still holds. It
// only reads (no lock, no write, no network) and never repairs; its messages
// say which preparation to run. Blocking; run on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>

#include "zoq/core/project/project_manifest.hpp"
#include "zoq/distribution/distribution_error.hpp"

namespace zoq::core::project {

// The index path as built from the data directory (not converted).
std::expected<std::filesystem::path, distribution::DistributionError> resolve_launch_plugin_environment(
    const std::filesystem::path& data_dir, const ProjectManifest& manifest, const std::filesystem::path& binary_dir);

}  // namespace zoq::core::project
