/*
 * Installs a release as a new engine tree and registers it in the database.
 * create_installation_job takes the installation lock, plans the components, writes a job row, has
 * the tree installed on a blocking task and then publishes the result. publish_installation_job
 * turns a finished tree into a registered installation within one transaction; recovery calls it
 * too, for trees whose job was not completed. The order matters: the row comes before the tree and
 * the registration after it.
 */
#include "zoq/core/install/installation_journal.hpp"

#include <utility>

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/utf8.hpp"
#include "zoq/core/engine/engine_launch.hpp"
#include "zoq/core/lock_files.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/storage/installation_job_queries.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::core::install {

std::expected<storage::InstallationRecord, InstallError> publish_installation_job(
    const ApplicationState& application, const std::filesystem::path& root, const std::filesystem::path& binary_dir,
    const distribution::InstallationManifest& manifest) {
  // Both paths are stored as text in the database, so a path that is not valid UTF-8 is refused
  // before a connection is used.
  for (const auto* path : {&root, &binary_dir})
    if (!is_valid_utf8(path->native())) return std::unexpected(InstallError::path(*path));
  const std::string root_text = root.native();
  const std::string binary_text = binary_dir.native();

  auto registered = application.pool.call(
      [&](storage::Connection& connection) -> std::expected<storage::InstallationRecord, StorageError> {
        // Touching the job, registering the installation and completing the job share one
        // transaction. An error in a later step returns before the commit, so no registration is
        // kept while its job stays open.
        auto transaction = ZOQ_TRY(connection.begin_immediate());
        // The guard keeps a concurrent recovery from completing the same job twice.
        ZOQ_TRY(storage::storage_touch_pending_installation_job(connection, manifest.installation_id,
                                                                manifest.release_id));
        auto record = ZOQ_TRY(storage::storage_register_managed_installation(
            connection, binary_text, root_text, manifest.installation_id, manifest.release_id,
            manifest.release_manifest.sha256));
        ZOQ_TRY(storage::storage_complete_installation_job(connection, manifest.installation_id, record.id));
        ZOQ_TRY(transaction.commit());
        return record;
      });
  if (!registered) return std::unexpected(InstallError::registration(root_text, std::move(registered).error()));
  return std::move(*registered);
}

std::expected<storage::InstallationRecord, InstallError> publish_installation_job(
    const ApplicationState& application, const distribution::InstalledRelease& installed) {
  return publish_installation_job(application, installed.root, installed.binary_dir, installed.manifest);
}

std::expected<CreatedInstallation, InstallError> create_installation_job(
    const ApplicationState& application, const distribution::repository::VerifiedRelease& release,
    std::span<const std::string> selection, std::vector<distribution::VerifiedArchive> archives, std::uint64_t budget,
    const distribution::InstallOptions& options) {
  const std::filesystem::path engines = application.paths.data / "engines";
  if (!is_valid_utf8(engines.native())) return std::unexpected(InstallError::path(engines));
  // The lock is held until this function returns, past the registration. Without it, a recovery in
  // another process could find the new row before its tree exists and mark the job interrupted.
  LockFile lock = ZOQ_TRY(lock_installation_transactions(application.paths.data));
  const distribution::DistributionPlan plan = ZOQ_TRY(distribution::plan_release_installation(release.manifest, selection));
  const std::string id_text = ZOQ_TRY(engine::random_uuid_text());
  // One identity is used in two forms: the text keys the job row, the parsed value goes to the
  // installer.
  const auto id = distribution::parse_uuid(id_text);
  if (!id) return std::unexpected(InstallError(DistributionError::invalid("invalid installation identity")));
  const std::string target_json = distribution::serialize_target(release.target);
  // The planned components are stored, not the caller's selection; recovery audits the tree
  // against this list and the stored target.
  const std::string components_json = distribution::write_compact_json(plan.components);

  // Durable before any file is written: recovery finds every tree by its row.
  ZOQ_TRY(application.pool.call([&](storage::Connection& connection) {
    return storage::storage_insert_installation_job(connection, id_text, release.manifest->release_id, target_json,
                                                    components_json);
  }));
  reach_test_point(kJournalInsertedPoint);

  // The release and the error travel apart: clang cannot settle the converting
  // constructors of an expected over this aggregate when it is moved whole.
  struct Finished {
    std::optional<distribution::InstalledRelease> installed;
    std::optional<DistributionError> error;
    LockFile lock;
  };
  const std::vector<std::string> chosen(selection.begin(), selection.end());
  // The task borrows locals by reference, which holds because get() below waits for it in this
  // same frame. The lock and the archives are moved in, hence mutable.
  auto task = run_blocking([&release, &chosen, &engines, &options, &id, budget, lock = std::move(lock),
                            archives = std::move(archives)]() mutable {
    auto installed = distribution::install_staged_release(release, chosen, archives, engines, budget, *id, options);
    // The archives end with the task; the lock goes back to the caller.
    archives.clear();
    Finished finished{std::nullopt, std::nullopt, std::move(lock)};
    if (installed) finished.installed.emplace(std::move(*installed));
    else finished.error.emplace(std::move(installed).error());
    return finished;
  });
  auto finished = task.get();
  if (!finished) return std::unexpected(InstallError(std::move(finished).error()));
  // A failed install leaves the job row as inserted; a later recovery decides by whether the tree
  // exists.
  if (finished->error) return std::unexpected(InstallError(std::move(*finished->error)));
  auto& installed = finished->installed;
  reach_test_point(kTreePublishedPoint);

  auto record = ZOQ_TRY(publish_installation_job(application, *installed));
  // The release is moved out only now because publishing still reads it.
  return CreatedInstallation{std::move(*installed), std::move(record)};
}

}  // namespace zoq::core::install
