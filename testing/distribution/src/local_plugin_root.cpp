/*
 * Writes unpacked plugin directories and plugin projects to disk for tests, deriving sizes and
 * digests from the bytes written. A LocalPluginRoot is written first; its plugin() and locked()
 * views then feed lock_for, while requirements_for turns the same roots into requirements JSON.
 * The requirements must be serialized before the lock, because the lock holds their digest.
 * write_plugin_project then stores the project manifest, the requirements and the lock under one
 * project directory.
 */
#include "zoq/testing/local_plugin_root.hpp"

#include <stdexcept>

#include "zoq/testing/project_manifest_file.hpp"

#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/plugin/project_requirements.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::testing {

namespace dist = distribution;

// The entry pins the target of the artifact JSON, not of the payload. That JSON in turn lists the
// digests of the plugin manifest and of each payload file, so the one digest covers the whole
// root.
dist::LockedArtifact LocalPluginRoot::locked() const {
  return {package.artifact.plugin, package.artifact.package, package.artifact.artifact, package.artifact_target,
          {dist::Provenance::explicit_local, std::nullopt}};
}

dist::LockedPlugin LocalPluginRoot::plugin() const { return {package.artifact.plugin, package.artifact.version, {}}; }

// Takes manifest and artifact by value because it amends the artifact before storing both in the
// root. The manifest size, manifest digest and inventory passed in are replaced; the other
// artifact fields, the archive among them, stay as given.
LocalPluginRoot write_local_plugin_root(const std::filesystem::path& directory, dist::PluginManifest manifest,
                                        dist::PluginArtifact artifact, const std::vector<PayloadFile>& payload) {
  LocalPluginRoot root;
  root.directory = directory;
  std::filesystem::create_directories(directory);
  dist::VerifiedPluginPackage& package = root.package;
  package.manifest_bytes = dist::write_compact_json(manifest);
  // The artifact must name the manifest bytes before it is serialized itself. Filling these fields
  // after write_compact_json(artifact) would leave old values in the file and in the digest taken
  // over it.
  artifact.plugin_manifest.size = package.manifest_bytes.size();
  artifact.plugin_manifest.sha256 = dist::sha256_hex(package.manifest_bytes);
  write_file(directory / artifact.plugin_manifest.path, package.manifest_bytes);
  // Drops entries such as those from valid_plugin_artifact, whose digests match no real bytes. The
  // list then mirrors the payload in order, and an empty payload gives an empty inventory.
  artifact.inventory.clear();
  for (const PayloadFile& file : payload) {
    write_file(directory / file.path, file.bytes);
    artifact.inventory.push_back({file.path, file.bytes.size(), dist::sha256_hex(file.bytes), file.mode});
  }
  package.artifact_bytes = dist::write_compact_json(artifact);
  // Written only once the inventory is complete; the target below is computed from these same
  // bytes and uses the same file name.
  write_file(directory / "zoqPluginArtifact.json", package.artifact_bytes);
  package.artifact_target = {"zoqPluginArtifact.json", package.artifact_bytes.size(),
                             dist::sha256_hex(package.artifact_bytes)};
  package.artifact = std::move(artifact);
  package.manifest = std::move(manifest);
  return root;
}

// The artifact copies its id and version from the manifest, so it has to be built before the
// manifest is moved away.
LocalPluginRoot write_local_plugin_root(const std::filesystem::path& directory, std::string id) {
  auto manifest = valid_plugin_manifest(std::move(id));
  auto artifact = valid_plugin_artifact(manifest);
  return write_local_plugin_root(directory, std::move(manifest), std::move(artifact));
}

// Each root becomes a required dependency on its exact version, in the order given. Nothing is
// merged, so a root listed twice yields two entries.
std::string requirements_for(const std::vector<LocalPluginRoot>& roots) {
  dist::ProjectPluginRequirements requirements;
  requirements.schema_version = 1;
  for (const LocalPluginRoot& root : roots) {
    dist::PluginDependency dependency;
    dependency.plugin = root.package.artifact.plugin;
    dependency.version.exact = root.package.artifact.version;
    dependency.mode = dist::DependencyMode::required;
    requirements.plugins.push_back(std::move(dependency));
  }
  return dist::write_compact_json(requirements);
}

// Builds a lock with a single resolution, without running the resolver. plugins and artifacts are
// filled in step, so the same index in both refers to the same root.
dist::PluginLock lock_for(const std::vector<LocalPluginRoot>& roots, std::string_view requirements_bytes) {
  dist::PluginResolution resolution;
  // The native target comes from valid_build_manifest, as it does in valid_plugin_artifact. Roots
  // built for another target are still listed under this one.
  resolution.native = dist::native_target_of(valid_build_manifest());
  for (const LocalPluginRoot& root : roots) {
    resolution.plugins.push_back(root.plugin());
    resolution.artifacts.push_back(root.locked());
  }
  // The digest covers exactly the bytes passed in, so the caller has to store those bytes
  // unchanged for lock and requirements to agree.
  return {1, dist::LockKind::plugin_lock, dist::plugin_requirements_sha256(requirements_bytes), {resolution}};
}

// The requirements argument is the file's path relative to the project, not its content. The
// content is generated once and used for both the lock and the file, which keeps their digests
// equal.
PluginProject write_plugin_project(const std::filesystem::path& project_dir, std::string_view id,
                                   std::string_view requirements, const std::vector<LocalPluginRoot>& roots) {
  const std::string bytes = requirements_for(roots);
  return write_plugin_project(project_dir, id, requirements, bytes, lock_for(roots, bytes));
}

// Accepts arbitrary requirements bytes and a lock prepared elsewhere. Whatever digest the lock
// arrives with is replaced by that of requirements_bytes, so a test can alter either one and still
// get a matching pair.
PluginProject write_plugin_project(const std::filesystem::path& project_dir, std::string_view id,
                                   std::string_view requirements, std::string_view requirements_bytes,
                                   dist::PluginLock lock) {
  PluginProject project;
  std::string text = project_manifest_text(id, "Game");
  // Inserting two characters before the end puts the line ahead of a closing brace and newline, so
  // the manifest text must end in exactly those two characters.
  text.insert(text.size() - 2, "  string %PluginRequirements{\"" + std::string(requirements) + "\"}\n");
  project.manifest = project_dir / "zoqProject";
  write_file(project.manifest, text);
  project.requirements_bytes = requirements_bytes;
  write_file(project_dir / requirements, project.requirements_bytes);
  lock.requirements_sha256 = dist::plugin_requirements_sha256(requirements_bytes);
  auto lock_bytes = dist::write_plugin_lock_json(lock);
  // A lock that cannot be serialized stops the test here with the error text, before any lock file
  // is written.
  if (!lock_bytes) throw std::runtime_error("lock fixture: " + lock_bytes.error().display());
  project.lock_bytes = *lock_bytes;
  // The lock sits beside the requirements under the same name plus a suffix: "plugins.json" gives
  // "plugins.json.lock".
  write_file(project_dir / (std::string(requirements) + ".lock"), project.lock_bytes);
  return project;
}

// The JSON is assembled by hand and roots are inserted verbatim, so they must need no JSON
// escaping.
void write_environment_index(const std::filesystem::path& path, const std::vector<std::string>& roots) {
  std::string text = R"({"schema_version":1,"kind":"plugin-environment","roots":[)";
  // The comma goes before every element but the first: roots a and b give ["a","b"], and an empty
  // list gives [].
  for (std::size_t i = 0; i < roots.size(); ++i) text += (i ? ",\"" : "\"") + roots[i] + "\"";
  write_file(path, text + "]}");
}

}  // namespace zoq::testing
