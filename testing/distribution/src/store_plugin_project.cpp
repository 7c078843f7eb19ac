/*
 * Builds a project whose plugin requirements and lock name packages installed in the package store
 * under the data directory. Each manifest is published, installed from its archive, then recorded
 * in the requirements, the resolution and the result in one pass. The project files are written
 * after that pass, and the environment index last, because its name comes from the lock's bytes. A
 * store that does not open or a package that does not install throws std::runtime_error.
 */
#include "zoq/testing/store_plugin_project.hpp"

#include <stdexcept>

#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/distribution/plugin/project_requirements.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/plugin_object_install.hpp"
#include "zoq/testing/cached_archive.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace zoq::testing {

namespace dist = distribution;

StorePluginProject write_store_plugin_project(const std::filesystem::path& project_dir, std::string_view id,
                                              const std::filesystem::path& data_dir,
                                              const std::vector<std::string>& plugins) {
  std::vector<dist::PluginManifest> manifests;
  for (const std::string& plugin : plugins) manifests.push_back(valid_plugin_manifest(plugin));
  return write_store_plugin_project_of(project_dir, id, data_dir, std::move(manifests));
}

// With no plugins the loop is skipped, yet the project, a lock with one empty resolution and an
// index without roots are still written.
StorePluginProject write_store_plugin_project_of(const std::filesystem::path& project_dir, std::string_view id,
                                                 const std::filesystem::path& data_dir,
                                                 std::vector<dist::PluginManifest> plugins) {
  StorePluginProject out;
  const dist::BuildManifest build = valid_build_manifest();
  auto store = dist::open_package_store_at_data_dir(data_dir);
  if (!store) throw std::runtime_error("store: " + store.error().display());
  const std::string repository = fake_hex("repository", 64);
  TargetFiles files;
  dist::ProjectPluginRequirements requirements;
  requirements.schema_version = 1;
  dist::PluginResolution resolution;
  resolution.native = dist::native_target_of(build);
  for (auto& manifest : plugins) {
    // Copied because the manifest is moved into the publish call below, while the id is still
    // needed for the requirement and the resolution.
    const std::string plugin = manifest.id;
    auto artifact = valid_plugin_artifact(manifest);
    auto package = publish_plugin_package(files, std::move(manifest), std::move(artifact), {}, repository);
    const auto archive = cached_archive(files, package.artifact.archive.target, data_dir / "distribution-archives");
    auto object = dist::store_install_plugin_package(*store, package, archive, build, false);
    if (!object) throw std::runtime_error("install: " + object.error().display());
    out.objects.push_back(*object);
    dist::PluginDependency dependency;
    dependency.plugin = plugin;
    // Pinned to the published version, so the requirement and the resolution below agree.
    dependency.version.exact = package.artifact.version;
    requirements.plugins.push_back(std::move(dependency));
    resolution.plugins.push_back({plugin, package.artifact.version, {}});
    // Cloned because the package itself is moved into the result next; packages[i] and objects[i]
    // describe the same plugin.
    resolution.artifacts.push_back(dist::clone_verified_plugin_package(package));
    out.packages.push_back(std::move(package));
  }
  out.project = write_plugin_project(project_dir, id, "RuntimeConfigs/Req.json", dist::write_compact_json(requirements),
                                     {1, dist::LockKind::plugin_lock, {}, {resolution}});
  std::vector<std::string> roots;
  for (const auto& object : out.objects) roots.push_back(object.native());
  // For id "demo" this gives plugin-environments/demo/, then the SHA-256 of the lock in hex with
  // ".json", so a changed lock gets another index file.
  out.index = data_dir / "plugin-environments" / std::string(id) / (dist::sha256_hex(out.project.lock_bytes) + ".json");
  write_environment_index(out.index, roots);
  return out;
}

}  // namespace zoq::testing
