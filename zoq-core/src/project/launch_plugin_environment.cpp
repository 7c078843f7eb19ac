#include "zoq/core/project/launch_plugin_environment.hpp"

#include "zoq/base/file_status.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/project/explicit_environment.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"

namespace zoq::core::project {

namespace dist = distribution;

std::expected<std::filesystem::path, dist::DistributionError> resolve_launch_plugin_environment(
    const std::filesystem::path& data_dir, const ProjectManifest& manifest, const std::filesystem::path& binary_dir) {
  const auto [requirements_path, lock_path] = ZOQ_TRY(project_requirements_paths(manifest));
  // Lock before requirements, freshness before the build: a stale lock is
  // reported as stale even when the build is unusable.
  const std::string lock_bytes = ZOQ_TRY(read_metadata_file_1mib(lock_path));
  const dist::PluginLock lock = ZOQ_TRY(dist::parse_plugin_lock(lock_bytes));
  const std::string requirements_bytes = ZOQ_TRY(read_metadata_file_1mib(requirements_path));
  ZOQ_TRY(dist::check_plugin_lock_fresh(lock, requirements_bytes));
  const dist::BuildManifest build = ZOQ_TRY(read_engine_build_manifest(binary_dir));
  const dist::PluginResolution* resolution = ZOQ_TRY(select_lock_resolution(lock, build));

  if (is_managed_resolution(*resolution)) {
    const auto index_path = prepared_environment_index_path(data_dir, manifest, lock_bytes);
    if (!is_regular_file_at(index_path, LinkRule::Refuse))
      return std::unexpected(
          dist::DistributionError::invalid("restore the locked packages for this project before launch"));
    // The roots are checked against the verified store objects, which this
    // build cannot read yet: refuse rather than hand over unchecked roots.
    return std::unexpected(dist::DistributionError::invalid(
        "prepared environment differs from the installed package roots; restore it again"));
  }
  const auto index_path = explicit_environment_index_path(data_dir, manifest);
  if (!is_regular_file_at(index_path, LinkRule::Refuse))
    return std::unexpected(dist::DistributionError::invalid("prepare the exact local plugin environment before launch"));
  // Every launch re-verifies the recorded directories: an artifact changed
  // since preparation refuses the launch.
  ZOQ_TRY(build_explicit_plugin_environment(manifest, binary_dir, index_path));
  return index_path;
}

}  // namespace zoq::core::project
