/*
 * Creates projects that ask for plugins and resolves their locks with the real resolver.
 * requirements_of and requirements_bytes produce the requirements text, write_package_project
 * stores it with the project, and write_resolved_lock reads it back from disk to compute the lock.
 * The project must therefore be written with requirements before its lock can be resolved.
 */
#include "zoq/testing/package_project.hpp"

#include <stdexcept>

#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/plugin/plugin_resolution.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::testing {

namespace dist = distribution;

// Each plugin gets only a lower bound of 1.0.0, so the resolver may pick among several versions.
// This differs from requirements_for, which fixes an exact one.
dist::ProjectPluginRequirements requirements_of(std::initializer_list<std::string_view> plugins) {
  dist::ProjectPluginRequirements requirements;
  requirements.schema_version = 1;
  for (std::string_view plugin : plugins) {
    dist::PluginDependency dependency;
    dependency.plugin = std::string(plugin);
    dependency.version.min_inclusive = *dist::parse_plugin_version("1.0.0");
    requirements.plugins.push_back(std::move(dependency));
  }
  return requirements;
}

std::string requirements_bytes(const dist::ProjectPluginRequirements& requirements) {
  return dist::serialize_project_plugin_requirements_pretty(requirements);
}

// Without requirements, neither the manifest entry nor the requirements file is written. When
// present, the text is stored as given and not parsed, so malformed requirements can be set up
// too.
PackageProject write_package_project(const std::filesystem::path& directory, std::string_view id,
                                     std::optional<std::string> requirements, std::string_view engine_version) {
  std::string text = project_manifest_text(id, "Packages", engine_version);
  if (requirements) {
    // Searching for the last closing brace places the entry inside the outermost block, whatever
    // whitespace follows that brace.
    text.insert(text.rfind('}'),
                "  string %PluginRequirements{\"" + std::string(kRequirementsReference) + "\"}\n");
  }
  std::filesystem::create_directories(directory);
  write_file(directory / "zoqProject", text);
  // canonical fails on a path that does not exist, so the directory has to be created first. The
  // later paths then build on an absolute path with symbolic links resolved.
  PackageProject project{std::string(id), std::filesystem::canonical(directory), {}};
  project.manifest = project.directory / "zoqProject";
  if (requirements) write_file(project.requirements(), *requirements);
  return project;
}

// Both a failed resolution and a failed serialization throw, so a lock file is written only on
// success. The returned string is exactly what the file holds.
std::string write_resolved_lock(const PackageProject& project,
                                std::span<const dist::VerifiedPluginPackage> candidates,
                                const dist::BuildManifest& build) {
  const std::string requirements = read_file(project.requirements());
  auto lock = dist::resolve_project_plugins(requirements, build, candidates, nullptr, false);
  if (!lock) throw std::runtime_error("resolution failed: " + lock.error().display());
  auto bytes = dist::write_plugin_lock_json(*lock);
  if (!bytes) throw std::runtime_error("lock write failed: " + bytes.error().display());
  write_file(project.lock(), *bytes);
  return *bytes;
}

void write_build_directory(const std::filesystem::path& binary_dir, const dist::BuildManifest& build) {
  write_file(binary_dir / "zoqBuildManifest.json", dist::serialize_build_manifest_pretty(build));
}

}  // namespace zoq::testing
