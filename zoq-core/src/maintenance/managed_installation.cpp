/*
 * Joins the installation job and the registry record of one registry id into a single value with
 * the job's text fields parsed, and compares two such values.
 */
#include "zoq/core/maintenance/managed_installation.hpp"

#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/stored_json.hpp"
#include "zoq/storage/job_queries.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::core::maintenance {

std::expected<ManagedInstallation, MaintenanceError> resolve_managed_installation(const storage::Pool& pool,
                                                                                   std::int64_t registry_id) {
  std::optional<storage::InstallationJob> job = ZOQ_TRY(storage::storage_find_managed_installation_job(pool, registry_id));
  if (!job) return std::unexpected(MaintenanceError::no_journal(registry_id));
  storage::InstallationRecord installation = ZOQ_TRY(storage::storage_get_installation(pool, registry_id));
  const auto uuid = distribution::parse_uuid(job->id);
  if (!uuid) return std::unexpected(MaintenanceError::identity("invalid UUID"));
  // The id must survive a round trip through parsing and formatting, so another spelling that
  // happens to parse is refused, as is the nil UUID.
  if (uuid->is_nil() || distribution::format_uuid(*uuid) != job->id)
    return std::unexpected(MaintenanceError::identity("invalid canonical UUID"));
  distribution::Target target = ZOQ_TRY(distribution::target_from_json(job->target_json));
  std::vector<std::string> components = ZOQ_TRY(distribution::string_list_from_json(job->components_json));
  // The job is moved away here, so its JSON fields have to be parsed before this point.
  return ManagedInstallation{std::move(installation), std::move(*job), *uuid, std::move(target),
                             std::move(components)};
}

bool same_managed_installation(const ManagedInstallation& a, const ManagedInstallation& b) {
  // Registry ids and paths are left out of the comparison. A component list in another order
  // counts as different.
  return a.installation_uuid == b.installation_uuid && a.target == b.target && a.components == b.components;
}

}  // namespace zoq::core::maintenance
