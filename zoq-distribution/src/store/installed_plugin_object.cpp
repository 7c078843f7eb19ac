/*
 * Reads a plugin object's two documents, the artifact and the manifest it points to, and decides
 * whether one installed object depends on another. Trust runs in a chain: the caller's digest
 * vouches for the artifact bytes, and the artifact's own entry vouches for the manifest bytes.
 * Reading by path and reading through a checked directory differ only in file access and end in
 * the same final checks.
 */
#include "zoq/distribution/store/installed_plugin_object.hpp"

#include "zoq/base/try.hpp"
#include "zoq/distribution/plugin/plugin_artifact_rules.hpp"
#include "zoq/distribution/plugin/plugin_manifest_rules.hpp"
#include "zoq/distribution/plugin/version_range.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/store_files.hpp"

namespace zoq::distribution {

namespace {

// The artifact must already have passed its digest check, since its entry for the manifest is what
// the manifest bytes are measured against.
std::expected<InstalledPluginObject, DistributionError> finish_installed_plugin_object(
    PluginArtifact artifact, const std::string& artifact_bytes, const std::string& manifest_bytes,
    std::string_view digest) {
  ZOQ_TRY(verify_metadata_digest(artifact.plugin_manifest, manifest_bytes));
  PluginManifest manifest = ZOQ_TRY(parse_plugin_manifest(manifest_bytes));
  // Both documents can be intact and still describe different plugins or versions, so the
  // identities are compared as well. The error carries the object's digest.
  if (manifest.id != artifact.plugin || !(manifest.version == artifact.version)) {
    return std::unexpected(DistributionError::integrity(std::string(digest)));
  }
  // Counts the bytes of the two documents only, so 300 and 500 bytes give 800; the plugin's other
  // files are not included.
  const std::uint64_t metadata_bytes = artifact_bytes.size() + manifest_bytes.size();
  return InstalledPluginObject{std::move(artifact), std::move(manifest), metadata_bytes};
}

}  // namespace

std::expected<InstalledPluginObject, DistributionError> read_installed_plugin_object(
    const std::filesystem::path& object, std::string_view digest) {
  // A one-off set of checked directories. Callers that read several objects can pass their own to
  // the overload below.
  CheckedDirectories checked;
  return read_installed_plugin_object(object, digest, checked);
}

std::expected<InstalledPluginObject, DistributionError> read_installed_plugin_object(
    const std::filesystem::path& object, std::string_view digest, CheckedDirectories& checked) {
  const std::string artifact_bytes =
      ZOQ_TRY(read_metadata_file(object / kPluginArtifactFile, kPackageDocumentLimit, checked));
  ZOQ_TRY(verify_artifact_digest(artifact_bytes, digest));
  PluginArtifact artifact = ZOQ_TRY(parse_plugin_artifact(artifact_bytes));
  // The manifest's path comes out of the artifact, which is why the artifact is verified and
  // parsed before this read.
  const std::string manifest_bytes =
      ZOQ_TRY(read_metadata_file(object / artifact.plugin_manifest.path, kMetadataFileLimit, checked));
  return finish_installed_plugin_object(std::move(artifact), artifact_bytes, manifest_bytes, digest);
}

std::expected<InstalledPluginObject, DistributionError> read_installed_plugin_object(const CheckedDirectory& object,
                                                                                     std::string_view digest) {
  const std::string artifact_bytes = ZOQ_TRY(read_metadata_file(object, kPluginArtifactFile, kPackageDocumentLimit));
  return read_installed_plugin_object(object, artifact_bytes, digest);
}

// For callers that already hold the artifact bytes. They are still checked against the digest, so
// they need no check beforehand.
std::expected<InstalledPluginObject, DistributionError> read_installed_plugin_object(const CheckedDirectory& object,
                                                                                     const std::string& artifact_bytes,
                                                                                     std::string_view digest) {
  ZOQ_TRY(verify_artifact_digest(artifact_bytes, digest));
  PluginArtifact artifact = ZOQ_TRY(parse_plugin_artifact(artifact_bytes));
  const std::string manifest_bytes =
      ZOQ_TRY(read_metadata_file(object, artifact.plugin_manifest.path, kMetadataFileLimit));
  return finish_installed_plugin_object(std::move(artifact), artifact_bytes, manifest_bytes, digest);
}

// Tests whether `a` directly needs `b`; chains through a third object are not followed. Objects
// that are not plugins, and an object compared with itself, give false.
bool installed_object_depends_on(const InstalledObjectDescription& a, const InstalledObjectDescription& b) {
  if (!a.plugin || !b.plugin || a.directory == b.directory) return false;
  const PluginArtifact& from = a.plugin->artifact;
  const PluginArtifact& to = b.plugin->artifact;
  // A dependency can only be met by a plugin built for the same engine build, ABI, platform,
  // architecture and configuration, so one difference rules `b` out whatever the versions say.
  if (from.native.engine_build != to.native.engine_build || from.native.abi != to.native.abi ||
      from.native.platform != to.native.platform || from.native.architecture != to.native.architecture ||
      from.native.configuration != to.native.configuration) {
    return false;
  }
  // Either list is enough. The artifact names packages and the manifest names plugins, and in both
  // the version of `b` must lie in the stated range.
  for (const PackageDependency& dependency : from.dependencies) {
    if (dependency.package == to.package && version_range_contains(dependency.version, to.version)) return true;
  }
  for (const PluginDependency& dependency : a.plugin->manifest.dependencies) {
    // An incompatible entry names a plugin that must not be present, so a match on it is no reason
    // to count `b` as needed.
    if (dependency.mode != DependencyMode::incompatible && dependency.plugin == to.plugin &&
        version_range_contains(dependency.version, to.version)) {
      return true;
    }
  }
  return false;
}

}  // namespace zoq::distribution
