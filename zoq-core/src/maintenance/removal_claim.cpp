/*
 * Gathers what a removal action needs before it touches a tree: the job with its locks and planned
 * paths, and separately the target and components that were installed. Jobs are listed under the
 * transactions lock, and the lease follows once a job is found, since the job supplies the
 * registry id. The locks reach the caller only if the paths can be planned too.
 */
#include "removal_claim.hpp"

#include <algorithm>

#include "zoq/base/try.hpp"
#include "zoq/core/engine/engine_lease.hpp"
#include "zoq/core/engine/engine_registration.hpp"
#include "zoq/core/lock_files.hpp"
#include "zoq/distribution/metadata/stored_json.hpp"
#include "zoq/storage/job_queries.hpp"

namespace zoq::core::maintenance {

std::expected<ClaimedRemoval, RemovalError> claim_removal(const ApplicationPaths& paths, const storage::Pool& pool,
                                                          std::string_view id,
                                                          std::initializer_list<std::string_view> accepted,
                                                          std::string_view none_text) {
  LockFile transactions = ZOQ_TRY(lock_installation_transactions(paths.data));
  const auto jobs = ZOQ_TRY(storage::storage_list_removal_jobs(pool));
  // A job with this id in another state is passed over, so a later entry with the same id can
  // still match. The first match wins, which makes the order of the stored list matter.
  const auto found = std::find_if(jobs.begin(), jobs.end(), [&](const storage::RemovalJob& job) {
    return job.id == id && std::find(accepted.begin(), accepted.end(), job.state) != accepted.end();
  });
  if (found == jobs.end()) return std::unexpected(RemovalError::blocked(std::string(none_text)));
  LockFile lease = ZOQ_TRY(engine::acquire_engine_lease(paths.data, found->registry_id, engine::LeaseMode::Exclusive));
  RemovalPaths removal =
      ZOQ_TRY(plan_engine_quarantine(engine::managed_engines_directory(paths), found->id, found->root_path));
  // The list is const and local, so the job is copied out of it, while the paths and locks are
  // moved to the caller.
  return ClaimedRemoval{*found, std::move(removal), RemovalLocks{std::move(transactions), std::move(lease)}};
}

std::expected<InstalledSelection, RemovalError> read_installed_selection(const storage::Pool& pool,
                                                                        std::string_view id) {
  const storage::InstallationJob job = ZOQ_TRY(storage::storage_find_restorable_installation_job(pool, id));
  distribution::Target target = ZOQ_TRY(distribution::target_from_json(job.target_json));
  std::vector<std::string> components = ZOQ_TRY(distribution::string_list_from_json(job.components_json));
  const auto uuid = distribution::parse_uuid(id);
  if (!uuid) return std::unexpected(RemovalError::blocked("invalid UUID"));
  return InstalledSelection{std::move(target), std::move(components), *uuid};
}

}  // namespace zoq::core::maintenance
