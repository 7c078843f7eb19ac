/*
 * Installs content packages as objects in the package store and checks those already there. An
 * object is a directory named by digest and suffix that holds the package document and the project
 * tree, and an inventory record points to it. Installing checks for a usable object first;
 * otherwise it extracts into a stage, commits the stage and then writes the record. The
 * maintenance lock and a lock for the digest are held throughout.
 */
#include "zoq/distribution/store/content_object_install.hpp"

#include "object_commit.hpp"
#include "zoq/base/file_system_sync.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/archive/archive_extraction.hpp"
#include "zoq/distribution/content/content_package_rules.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/local_path_check.hpp"
#include "zoq/distribution/store/object_inventory_check.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/distribution/store/store_files.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"

namespace zoq::distribution {

// Nullopt means that no object is installed. An object that has a record but fails a check is an
// error, so damage is not mistaken for absence.
std::expected<std::optional<InstalledContent>, DistributionError> store_verify_content_object(
    const PackageStore& store, std::string_view digest) {
  const auto record = ZOQ_TRY(store_find_installed_object(store, digest));
  if (!record) return std::optional<InstalledContent>{};
  ZOQ_TRY(ensure_metadata(!record->repositories.empty(), "installed content has no authenticated repository receipt"));
  const std::filesystem::path object = store_object_path(store, digest, record->directory.unchecked_text());
  ZOQ_TRY(check_local_path(object, true));
  const std::string bytes = ZOQ_TRY(read_metadata_file(object / kContentPackageFile, kPackageDocumentLimit));
  // The object's digest is the digest of its package document, so the bytes are checked before
  // they are parsed. The parsed inventory then serves to check the project tree.
  ZOQ_TRY(verify_artifact_digest(bytes, digest));
  ContentPackage content = ZOQ_TRY(parse_content_package(bytes));
  std::filesystem::path project = object / kContentProjectDirectory;
  ZOQ_TRY(store_check_object_inventory(project, content.inventory, {}));
  return std::optional<InstalledContent>(InstalledContent{std::move(content), std::move(project)});
}

std::expected<std::filesystem::path, DistributionError> store_install_content_package(
    const PackageStore& store, const VerifiedContentPackage& package, const VerifiedArchive& archive,
    LockFile maintenance_lock, const ObjectInstallOptions& options) {
  // Held in a local so that the lock ends with this call. It is declared before install_lock and
  // so is released after it.
  const LockFile held = std::move(maintenance_lock);
  const std::string& digest = package.manifest.sha256;
  // The digest names files below `inventory`: it must be one before any is made.
  ZOQ_TRY(ensure_metadata(is_package_digest(digest), "invalid package digest"));
  // The lock is taken before the lookup: a second install of the same digest waits here and then
  // finds the first one's object.
  const LockFile install_lock = ZOQ_TRY(store_lock_package_install(store_install_lock_path(store, digest)));
  const std::optional<InstalledObject> previous = ZOQ_TRY(store_find_installed_object(store, digest));
  if (auto current = ZOQ_TRY(store_verify_content_object(store, digest))) {
    ZOQ_TRY(ensure_metadata(current->project.has_parent_path(), "missing content object directory"));
    const std::string name = current->project.parent_path().filename().string();
    // A name is the digest, a dash and a suffix. With a digest of 64 characters the suffix starts
    // at index 65, so the name must be longer than 65 for it not to be empty.
    ZOQ_TRY(ensure_metadata(name.size() > digest.size() + 1, "invalid content directory identity"));
    // The object is kept as it is; only its record is updated with the repository this package
    // came from.
    ZOQ_TRY(store_detail::record_object(store, digest, previous, std::string_view(name).substr(digest.size() + 1),
                                        package.repository));
    return current->project;
  }

  const ContentPackage& content = package.content;
  // Space is checked before the stage is made, so a full disk is reported without leaving partial
  // files.
  ZOQ_TRY(store_detail::require_room(store, content.inventory, options, "insufficient space for content package"));
  auto stage_path = ZOQ_TRY(create_temporary_directory(store.objects(), kContentStagePrefix));
  StageDirectory stage(std::move(stage_path));
  // The commit's flush of the whole file system also makes the extracted
  // files durable: one syncfs instead of two.
  const FileSystemFlush flush = ZOQ_TRY(FileSystemFlush::open(stage.path()));
  const std::filesystem::path project = stage.path() / kContentProjectDirectory;
  ZOQ_TRY(create_directory(project, 0700));
  ZOQ_TRY(extract_archive_into_stage(content.archive.target, content.inventory, archive.path, project,
                                     ExtractedFiles::FlushedByCaller));
  store_detail::reach(options, kStoreStagedPoint);
  // These are the bytes that store_verify_content_object later reads back and compares with the
  // digest.
  ZOQ_TRY(write_new_file(stage.path() / kContentPackageFile, package.bytes));
  const std::string name = ZOQ_TRY(store_detail::new_object_name(digest, options));
  // The lease file is empty and carries the name of the object to come; it is in place before the
  // commit makes that object visible.
  ZOQ_TRY(write_new_file(store_lease_path(store, name), ""));
  store_detail::reach(options, kStoreLeaseWrittenPoint);
  ZOQ_TRY(store_detail::commit_stage(store, stage, flush, name, options));
  // The record follows the commit, so it does not name an object that is not there yet. If this
  // step fails, the committed object is left without a new record.
  ZOQ_TRY(store_detail::record_object(store, digest, previous, std::string_view(name).substr(digest.size() + 1),
                                      package.repository));
  return store.objects() / name / kContentProjectDirectory;
}

}  // namespace zoq::distribution
