#include "zoq/core/install/installation_journal.hpp"

#include "zoq/base/utf8.hpp"
#include "zoq/storage/installation_job_queries.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::core::install {

std::expected<storage::InstallationRecord, InstallError> publish_installation_job(
    const ApplicationState& application, const std::filesystem::path& root, const std::filesystem::path& binary_dir,
    const distribution::InstallationManifest& manifest) {
  for (const auto* path : {&root, &binary_dir})
    if (!is_valid_utf8(path->native())) return std::unexpected(InstallError::path(*path));
  const std::string root_text = root.native();
  const std::string binary_text = binary_dir.native();

  auto registered = application.pool.call(
      [&](storage::Connection& connection) -> std::expected<storage::InstallationRecord, StorageError> {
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

}  // namespace zoq::core::install
