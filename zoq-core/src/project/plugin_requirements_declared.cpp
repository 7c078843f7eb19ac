/*
 * Tells whether a project really asks for plugins: a requirements file that lists no plugins,
 * capabilities or local manifests gives the same answer as no file, while one that cannot be read
 * or parsed is an error.
 */
#include "zoq/core/project/plugin_requirements_declared.hpp"

#include "zoq/base/try.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"

namespace zoq::core::project {

std::expected<bool, distribution::DistributionError> project_declares_plugin_requirements(
    const ProjectManifest& manifest) {
  if (!manifest.plugin_requirements) return false;
  const auto paths = ZOQ_TRY(project_requirements_paths(manifest));
  const std::string bytes = ZOQ_TRY(read_metadata_file_1mib(paths.first));
  const auto requirements = ZOQ_TRY(distribution::parse_project_plugin_requirements(bytes));
  return !requirements.plugins.empty() || !requirements.required_capabilities.empty() ||
         !requirements.local_manifests.empty();
}

}  // namespace zoq::core::project
