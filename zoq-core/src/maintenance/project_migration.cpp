/*
 * Moves chosen projects from one registered engine installation to another by changing their
 * registry records, once the destination has proved fit. The destination is verified first; then,
 * under the transactions lock, it is resolved again and compared with what was verified, and the
 * projects are read, checked against its version and repointed. No project is repointed before the
 * last storage call, so an earlier failure leaves the associations as they were.
 */
#include "zoq/core/maintenance/project_migration.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "zoq/base/in_place_task.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/lock_files.hpp"
#include "zoq/core/maintenance/installation_verification.hpp"
#include "zoq/core/maintenance/managed_installation.hpp"
#include "zoq/core/project/engine_version.hpp"
#include "zoq/core/project/project_manifest.hpp"
#include "zoq/storage/project_queries.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::core::maintenance {
namespace {

// The Editor counts when the build maps its entry point to the expected file name and the
// component that owns it is among those installed. A build that has an Editor but was installed
// without that component gives false.
bool offers_editor(const distribution::InstallationManifest& receipt) {
  const auto editor = receipt.build.entry_points.find("editor");
  if (editor == receipt.build.entry_points.end() || editor->second.path != "zoqEditor.exe") return false;
  return std::find(receipt.components.begin(), receipt.components.end(), editor->second.component) !=
         receipt.components.end();
}

std::expected<void, ProjectError> check_project_ids(const std::vector<std::string>& projects) {
  // The set drops repeats, so a size that differs from the list's reveals them: a, b, a gives 2
  // against 3.
  const std::set<std::string> distinct(projects.begin(), projects.end());
  if (projects.empty() || projects.size() > kMaximumMigratedProjects || distinct.size() != projects.size())
    return std::unexpected(ProjectError::invalid("Select 1 to 1024 distinct project IDs"));
  return {};
}

std::expected<std::vector<storage::ProjectRecord>, ProjectError> read_source_projects(
    const storage::Pool& pool, std::int64_t source, const std::vector<std::string>& projects) {
  ZOQ_TRY(check_project_ids(projects));
  std::vector<storage::ProjectRecord> records;
  for (const std::string& id : projects) {
    storage::ProjectRecord record = ZOQ_TRY(storage::storage_get_project(pool, id));
    // A project pinned elsewhere fails the whole batch instead of being skipped.
    if (record.installation_id != source)
      return std::unexpected(ProjectError::invalid(fmt::format("Project {} is not pinned to the source installation", id)));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

std::expected<std::vector<storage::ProjectRecord>, ProjectError> check_project_repoint_compatibility(
    std::vector<storage::ProjectRecord> records, std::string_view destination_version) {
  for (const storage::ProjectRecord& record : records) {
    // The manifest is read afresh from disk and not taken from the record. A project whose file
    // now carries another id or path no longer matches its record and is refused, just like an
    // incompatible engine version.
    const project::ProjectManifest manifest = ZOQ_TRY(project::read_project_manifest(record.manifest_path));
    if (manifest.id != record.id || manifest.manifest_path.native() != record.manifest_path ||
        project::engine_version_compatibility(manifest.engine_version, destination_version) !=
            project::VersionCompatibility::Compatible)
      return std::unexpected(
          ProjectError::invalid(fmt::format("Project {} changed or is incompatible with the destination", record.id)));
  }
  return records;
}

std::expected<std::uint64_t, MaintenanceError> migrate_project_associations(const ApplicationPaths& paths,
                                                                            const storage::Pool& pool,
                                                                            std::int64_t source,
                                                                            std::int64_t destination,
                                                                            const std::vector<std::string>& projects) {
  if (source == destination) return std::unexpected(MaintenanceError::identity("source and destination must be different"));
  auto verified = run_in_place([&] { return verify_engine_installation(paths, pool, destination); });
  if (!verified) return std::unexpected(MaintenanceError(std::move(verified).error()));
  const EngineVerification verification = ZOQ_TRY(std::move(*verified));
  // The receipt is read next without a test, so this relies on clean() being true only when the
  // verified part is present.
  if (!verification.clean()) return std::unexpected(MaintenanceError::identity("destination must pass inventory verification"));
  const distribution::InstallationManifest& receipt = verification.verified->receipt;
  if (!offers_editor(receipt)) return std::unexpected(MaintenanceError::identity("destination does not contain the Editor"));

  // Verification took this same lock and has released it, so the destination may have changed in
  // between. It is therefore resolved again below, and this time the lock is held until the
  // projects are repointed.
  const LockFile transactions = ZOQ_TRY(lock_installation_transactions(paths.data));
  // The record is discarded; the call matters only for its failure, which stops the migration
  // before any project is read.
  ZOQ_TRY(storage::storage_get_installation(pool, source));
  const ManagedInstallation again = ZOQ_TRY(resolve_managed_installation(pool, destination));
  if (distribution::format_uuid(again.installation_uuid) != receipt.installation_id ||
      !(again.target == receipt.release_manifest))
    return std::unexpected(MaintenanceError::identity("destination changed after verification"));

  std::vector<storage::ProjectRecord> records = ZOQ_TRY(read_source_projects(pool, source, projects));
  // The failure travels alone: clang cannot settle the converting constructors
  // of a nested expected.
  auto checked = run_in_place([&records, &receipt]() -> std::optional<ProjectError> {
    auto compatible = check_project_repoint_compatibility(records, receipt.build.version);
    if (!compatible) return std::move(compatible).error();
    return std::nullopt;
  });
  // Two kinds of failure are kept apart here: an error means the task itself failed, while a
  // filled optional carries the refusal of the compatibility check.
  if (!checked) return std::unexpected(MaintenanceError(ProjectError(std::move(checked).error())));
  if (*checked) return std::unexpected(MaintenanceError(std::move(**checked)));
  auto moved = storage::storage_repoint_projects(pool, source, destination, records);
  if (!moved) return std::unexpected(MaintenanceError(ProjectError(std::move(moved).error())));
  return moved->size();
}

}  // namespace zoq::core::maintenance
