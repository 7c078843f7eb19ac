/*
 * Reads plugin packages from a signed repository, either one by one or as an index. A package
 * starts from its signed artifact document, which names the plugin manifest and the archive, and
 * both documents must agree on id and version. The index loader repeats that read for the artifact
 * targets it selects, the catalog keeps the index packages that suit the build, and the locked
 * read compares a fresh package with a lock entry.
 */
#include "zoq/distribution/plugin/signed_plugin_index.hpp"

#include <string>

#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/plugin/plugin_artifact_rules.hpp"
#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/distribution/plugin/plugin_manifest_rules.hpp"
#include "zoq/distribution/repository/signed_targets.hpp"

namespace zoq::distribution {
namespace {

std::unexpected<DistributionError> fail(std::string_view message) {
  return std::unexpected(DistributionError::invalid(message));
}

constexpr std::string_view artifacts_prefix = "plugins/artifacts/";

}  // namespace

std::expected<VerifiedPluginPackage, DistributionError> read_signed_plugin_artifact(
    const repository::TrustedRepository& repository, const Target& target) {
  std::string artifact_bytes = ZOQ_TRY(repository::read_signed_target(repository, target, plugin_artifact_size_limit));
  PluginArtifact artifact = ZOQ_TRY(parse_plugin_artifact(artifact_bytes));
  std::string manifest_bytes =
      ZOQ_TRY(repository::read_signed_target(repository, artifact.plugin_manifest, plugin_manifest_size_limit));
  PluginManifest manifest = ZOQ_TRY(parse_plugin_manifest(manifest_bytes));
  if (artifact.plugin != manifest.id || !(artifact.version == manifest.version)) {
    return fail("signed plugin artifact and manifest identities differ");
  }
  // The archive's bytes are not loaded; its target only has to be signed in this repository.
  ZOQ_TRY(repository::require_signed_target(repository, artifact.archive.target));
  return VerifiedPluginPackage{std::move(artifact), std::move(manifest),         target,
                               repository.identity(), std::move(artifact_bytes), std::move(manifest_bytes)};
}

std::expected<std::vector<VerifiedPluginPackage>, DistributionError> load_signed_plugin_index(
    const repository::TrustedRepository& repository, const BuildManifest& build, bool include_other_builds) {
  ZOQ_TRY(validate_identifier(build.build_id));
  std::string prefix(artifacts_prefix);
  // The trailing slash ends the build id, so the prefix for `b1` does not also cover `b10`.
  if (!include_other_builds) prefix += build.build_id + "/";
  const std::vector<Target> targets =
      ZOQ_TRY(repository::select_signed_targets(repository, prefix, "/artifact.json", plugin_index_target_limit));
  std::vector<VerifiedPluginPackage> packages;
  packages.reserve(targets.size());
  std::size_t budget = plugin_index_metadata_budget;
  for (const auto& target : targets) {
    VerifiedPluginPackage package = ZOQ_TRY(read_signed_plugin_artifact(repository, target));
    const std::size_t spent = package.artifact_bytes.size() + package.manifest_bytes.size();
    // Testing before subtracting keeps the unsigned budget from wrapping. The budget is shared by
    // the whole index: with 100 bytes left, a package whose documents take 60 and 50 bytes fails
    // the load.
    if (budget < spent) return fail("plugin catalog exceeds its metadata budget");
    budget -= spent;
    const std::string directory =
        std::string(artifacts_prefix) + package.artifact.native.engine_build + "/" + package.artifact.artifact;
    // The expected directory is rebuilt from the artifact's own build and artifact id. A document
    // stored under another build or id therefore fails the whole load instead of being listed.
    if (target.path != directory + "/artifact.json" || package.artifact.plugin_manifest.path != directory + "/plugin.json" ||
        package.artifact.archive.target.path != directory + "/payload.zip") {
      return fail("plugin targets do not match the signed artifact namespace");
    }
    packages.push_back(std::move(package));
  }
  return packages;
}

std::expected<std::vector<VerifiedPluginPackage>, DistributionError> load_signed_plugin_catalog(
    const repository::TrustedRepository& repository, const BuildManifest& build) {
  std::vector<VerifiedPluginPackage> index = ZOQ_TRY(load_signed_plugin_index(repository, build, false));
  std::vector<VerifiedPluginPackage> catalog;
  catalog.reserve(index.size());
  for (auto& package : index) {
    // An incompatible package is left out and the reason dropped, whereas one that cannot be read
    // or verified has already failed the index load.
    if (check_artifact_compatibility(package.artifact, package.manifest, build)) catalog.push_back(std::move(package));
  }
  return catalog;
}

std::expected<VerifiedPluginPackage, DistributionError> read_locked_plugin_artifact(
    const repository::TrustedRepository& repository, const LockedArtifact& locked, const PluginVersion& version) {
  // The lock entry must name this very repository; the optional is tested before it is
  // dereferenced.
  if (locked.provenance.mode != Provenance::trusted_tuf || !locked.provenance.repository ||
      *locked.provenance.repository != repository.identity()) {
    return fail("locked plugin artifact belongs to a different trust root");
  }
  VerifiedPluginPackage package = ZOQ_TRY(read_signed_plugin_artifact(repository, locked.manifest));
  // The lock entry is compared as a whole, and the version separately against the caller's value.
  if (!(clone_verified_plugin_package(package) == locked) || !(package.artifact.version == version)) {
    return fail("signed plugin artifact differs from the exact lock selection");
  }
  return package;
}

}  // namespace zoq::distribution
