/*
 * Decides which environment index a launch uses and refuses the launch if that index no longer
 * fits the project. The lock is checked against the requirements, then the engine build picks one
 * resolution from it. A managed resolution is compared with the package store, and any other is
 * rebuilt from its local artifacts. Nothing is written here; preparing an index is left to earlier
 * steps.
 */
#include "zoq/core/project/launch_plugin_environment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "zoq/base/file_status.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/project/explicit_environment.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/distribution/plugin_environment/explicit_plugin_artifacts.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/plugin_object_install.hpp"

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
    // The lock bytes take part in the path, so the index is looked up for this particular lock.
    const auto index_path = prepared_environment_index_path(data_dir, manifest, lock_bytes);
    if (!is_regular_file_at(index_path, LinkRule::Refuse))
      return std::unexpected(
          dist::DistributionError::invalid("restore the locked packages for this project before launch"));
    const std::string index_bytes = ZOQ_TRY(read_metadata_file_1mib(index_path));
    const dist::PluginEnvironmentIndex index = ZOQ_TRY(dist::parse_plugin_environment_index(index_bytes));
    const dist::PackageStore store = ZOQ_TRY(dist::open_package_store_at_data_dir(data_dir));
    std::vector<std::filesystem::path> installed;
    for (const dist::LockedArtifact& artifact : resolution->artifacts) {
      // An artifact names its plugin but the version is held by the plugin entry, so the owner is
      // needed before the store can be asked.
      const dist::LockedPlugin* plugin = find_owning_plugin(*resolution, artifact.plugin);
      if (!plugin) return std::unexpected(dist::DistributionError::invalid("locked package has no owning plugin"));
      // Two outcomes differ here: a failed lookup returns its own error, while an empty result
      // means the store has no such package and gets a message naming it.
      const auto object = ZOQ_TRY(dist::store_find_verified_plugin_object(store, artifact, plugin->version, build));
      if (!object)
        return std::unexpected(dist::DistributionError::invalid(
            fmt::format("package {} is not present in the verified store", artifact.artifact)));
      installed.push_back(*object);
    }
    const std::vector<std::string> texts = ZOQ_TRY(package_roots_to_text(installed));
    // Both ends are passed, so a different number of roots also fails. Order matters too: the
    // installed roots follow the resolution's artifact order, and the same paths in another order
    // count as a different environment.
    const auto same_roots = std::equal(texts.begin(), texts.end(), index.roots.begin(), index.roots.end(),
                                       [](const std::string& a, const dist::RawPath& b) { return a == b.unchecked_text(); });
    if (!same_roots)
      return std::unexpected(dist::DistributionError::invalid(
          "prepared environment differs from the installed package roots; restore it again"));
    return index_path;
  }
  // This path does not depend on the lock bytes, so the index found may come from an earlier
  // preparation; the rebuild below checks it against the current lock.
  const auto index_path = explicit_environment_index_path(data_dir, manifest);
  if (!is_regular_file_at(index_path, LinkRule::Refuse))
    return std::unexpected(dist::DistributionError::invalid("prepare the exact local plugin environment before launch"));
  // Every launch re-verifies the recorded directories: an artifact changed
  // since preparation refuses the launch.
  ZOQ_TRY(build_explicit_plugin_environment(manifest, binary_dir, index_path));
  return index_path;
}

}  // namespace zoq::core::project
