// Whether a project declares any portable plugin requirement, the question the
// engine launch and the package status ask before they look for a plugin
// environment. Reads the requirements file (1 MiB at most); blocking.
#pragma once

#include <expected>

#include "zoq/core/project/project_manifest.hpp"
#include "zoq/distribution/distribution_error.hpp"

namespace zoq::core::project {

// False without a `PluginRequirements` value, and for a requirements file
// whose plugins, required capabilities and local manifests are all empty.
std::expected<bool, distribution::DistributionError> project_declares_plugin_requirements(
    const ProjectManifest& manifest);

}  // namespace zoq::core::project
