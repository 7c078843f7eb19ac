/*
 * Installs a verified plugin package as an object directory of the store, and finds or re-checks
 * one already there. Installation takes a lock for the digest, reuses an object that still
 * verifies, and otherwise extracts the archive into a stage, adds the two metadata files, checks
 * the result, commits it under a new name and then writes the record. Lookup, reuse and the fresh
 * stage share store_verify_plugin_object, so a stage must pass before commit what a later lookup
 * will ask of it.
 */
#include "zoq/distribution/store/plugin_object_install.hpp"

#include <algorithm>

#include "object_commit.hpp"
#include "zoq/base/directories.hpp"
#include "zoq/base/file_system_sync.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/archive/archive_extraction.hpp"
#include "zoq/distribution/plugin/plugin_artifact_rules.hpp"
#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/distribution/plugin/plugin_manifest_rules.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/local_path_check.hpp"
#include "zoq/distribution/store/object_inventory_check.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/distribution/store/store_files.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"

namespace zoq::distribution {

namespace {

constexpr std::string_view kNotExact = "managed store requires an exact authenticated artifact selection";

// Callers dereference the optional repository once this has passed, so the test for its presence
// must stay.
bool is_exact_authenticated(const LockedArtifact& selection) {
  return selection.provenance.mode == Provenance::trusted_tuf && selection.provenance.repository &&
         is_package_digest(*selection.provenance.repository) && is_package_digest(selection.manifest.sha256);
}

}  // namespace

bool build_has_object_leases(std::span<const std::string> features) {
  return std::find(features.begin(), features.end(), kObjectLeasesFeature) != features.end();
}

// An empty optional means the selection is acceptable but nothing is installed under its digest; a
// refused selection is an error.
std::expected<std::optional<InstalledObject>, DistributionError> store_require_exact_selection(
    const PackageStore& store, const LockedArtifact& selection) {
  ZOQ_TRY(ensure_metadata(is_exact_authenticated(selection), kNotExact));
  return store_find_installed_object(store, selection.manifest.sha256);
}

// Follows a chain of digests: the selection fixes the artifact bytes, and the artifact fixes the
// manifest bytes and the inventory. Each document is parsed only after its bytes match, so the
// steps cannot be reordered.
std::expected<void, DistributionError> store_verify_plugin_object(const std::filesystem::path& object,
                                                                  const LockedArtifact& selection,
                                                                  const PluginVersion& version,
                                                                  const BuildManifest& build) {
  ZOQ_TRY(check_local_path(object, true));
  const std::string artifact_bytes = ZOQ_TRY(read_metadata_file(object / kPluginArtifactFile, kPackageDocumentLimit));
  ZOQ_TRY(verify_metadata_digest(selection.manifest, artifact_bytes));
  const PluginArtifact artifact = ZOQ_TRY(parse_plugin_artifact(artifact_bytes));
  // The digest settles which bytes these are, not that the selection's names and the wanted
  // version describe them, so those are compared too.
  if (artifact.plugin != selection.plugin || artifact.package != selection.package ||
      artifact.artifact != selection.artifact || !(artifact.version == version)) {
    return std::unexpected(DistributionError::integrity(selection.artifact));
  }
  const std::string manifest_bytes =
      ZOQ_TRY(read_metadata_file(object / artifact.plugin_manifest.path, kMetadataFileLimit));
  ZOQ_TRY(verify_metadata_digest(artifact.plugin_manifest, manifest_bytes));
  const PluginManifest manifest = ZOQ_TRY(parse_plugin_manifest(manifest_bytes));
  ZOQ_TRY(check_artifact_compatibility(artifact, manifest, build));
  const std::string metadata[] = {std::string(kPluginArtifactFile), artifact.plugin_manifest.path};
  return store_check_object_inventory(object, artifact.inventory, metadata);
}

std::expected<std::optional<std::filesystem::path>, DistributionError> store_find_verified_plugin_object(
    const PackageStore& store, const LockedArtifact& selection, const PluginVersion& version,
    const BuildManifest& build) {
  const auto record = ZOQ_TRY(store_require_exact_selection(store, selection));
  // An object recorded only for other repositories gives the same empty result as a package that
  // is not installed, although its digest matches.
  if (!record || !record->repositories.contains(*selection.provenance.repository)) {
    return std::optional<std::filesystem::path>{};
  }
  std::filesystem::path object =
      store_object_path(store, selection.manifest.sha256, record->directory.unchecked_text());
  // A recorded object that fails its check is an error, not an empty result.
  ZOQ_TRY(store_verify_plugin_object(object, selection, version, build));
  return std::optional<std::filesystem::path>(std::move(object));
}

std::expected<std::filesystem::path, DistributionError> store_install_plugin_package(
    const PackageStore& store, const VerifiedPluginPackage& package, const VerifiedArchive& archive,
    const BuildManifest& build, bool repair, const ObjectInstallOptions& options) {
  const LockedArtifact selection = clone_verified_plugin_package(package);
  ZOQ_TRY(ensure_metadata(is_exact_authenticated(selection), kNotExact));
  const std::string& digest = selection.manifest.sha256;
  const PluginArtifact& artifact = package.artifact;
  // Taken before the lookup, so two installs of one digest cannot both find nothing and both
  // commit. It is held until the function returns.
  const LockFile install_lock = ZOQ_TRY(store_lock_package_install(store_install_lock_path(store, digest)));

  std::optional<InstalledObject> previous;
  // With repair set, a failed lookup is dropped and the install goes on with previous empty;
  // without it the error ends the call.
  if (auto current = store_require_exact_selection(store, selection); !current) {
    if (!repair) return std::unexpected(std::move(current).error());
  } else if (*current) {
    std::filesystem::path object = store_object_path(store, digest, (*current)->directory.unchecked_text());
    auto verified = store_verify_plugin_object(object, selection, artifact.version, build);
    if (verified) {
      // The files are already right, so only the record is written, with this package's
      // repository. Installing the same digest from a second repository therefore extracts
      // nothing.
      ZOQ_TRY(store_detail::record_object(store, digest, *current, (*current)->directory.unchecked_text(),
                                          package.repository));
      return object;
    }
    if (!repair) return std::unexpected(std::move(verified).error());
    // The record of the damaged object is kept for record_object, which gets it once the
    // replacement is committed.
    previous = std::move(*current);
  }

  // Checked before the stage is made, so a full disk is reported with nothing extracted.
  ZOQ_TRY(store_detail::require_room(store, artifact.inventory, options,
                                     "insufficient disk space for plugin installation"));
  // The archive arrives as an argument of its own, so it has to be matched to the package before
  // anything is taken from it.
  ZOQ_TRY(ensure_metadata(archive.target == artifact.archive.target,
                          "cached plugin archive does not match verified metadata"));
  auto stage_path = ZOQ_TRY(create_temporary_directory(store.objects(), kPluginStagePrefix));
  StageDirectory stage(std::move(stage_path));
  const FileSystemFlush flush = ZOQ_TRY(FileSystemFlush::open(stage.path()));
  // Extraction leaves its files unflushed, so the flush opened above has to cover them, first in
  // the background and again when commit_stage receives it.
  ZOQ_TRY(extract_archive_into_stage(archive.target, artifact.inventory, archive.path, stage.path(),
                                     ExtractedFiles::FlushedByCaller));
  store_detail::reach(options, kStoreStagedPoint);
  const std::filesystem::path manifest_path = stage.path() / artifact.plugin_manifest.path;
  ZOQ_TRY(ensure_metadata(manifest_path.has_parent_path(), "plugin manifest has no parent"));
  // The manifest may sit in a subdirectory that no extracted file has created.
  ZOQ_TRY(create_private_directories(manifest_path.parent_path()));
  ZOQ_TRY(write_new_file(manifest_path, package.manifest_bytes));
  ZOQ_TRY(write_new_file(stage.path() / kPluginArtifactFile, package.artifact_bytes));
  {
    // The staged files go to disk while they are read back and checked; the
    // commit's flush still precedes the rename and decides.
    BackgroundFlush written(flush);
    ZOQ_TRY(store_verify_plugin_object(stage.path(), selection, artifact.version, build));
    ZOQ_TRY(written.wait());
  }

  const std::string name = ZOQ_TRY(store_detail::new_object_name(digest, options));
  // The lease file is written before the commit, so that an object from such a build does not
  // appear in the store ahead of its lease.
  if (build_has_object_leases(build.features)) {
    ZOQ_TRY(write_new_file(store_lease_path(store, name), ""));
    store_detail::reach(options, kStoreLeaseWrittenPoint);
  }
  ZOQ_TRY(store_detail::commit_stage(store, stage, flush, name, options));
  // The name is the digest, one separator character and a rest, and the record keeps only the
  // rest. With a digest of 64 characters it starts at index 65.
  const std::string_view directory = std::string_view(name).substr(digest.size() + 1);
  // Written last: a failure in any earlier step leaves the record as it was, and the record does
  // not name a directory that was not committed.
  ZOQ_TRY(store_detail::record_object(store, digest, previous, directory, package.repository));
  return store.objects() / name;
}

}  // namespace zoq::distribution
