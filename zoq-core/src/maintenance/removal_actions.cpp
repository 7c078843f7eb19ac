#include "zoq/core/maintenance/removal_actions.hpp"

#include <algorithm>
#include <initializer_list>

#include "zoq/base/try.hpp"
#include "zoq/core/engine/engine_lease.hpp"
#include "zoq/core/engine/engine_registration.hpp"
#include "zoq/core/lock_files.hpp"
#include "zoq/core/maintenance/quarantine.hpp"
#include "zoq/core/maintenance/removal_references.hpp"
#include "zoq/storage/job_queries.hpp"

namespace zoq::core::maintenance {
namespace {

struct ClaimedRemoval {
  storage::RemovalJob job;
  RemovalPaths paths;
  RemovalLocks locks;
};

// Steps every action shares: the lock, the job in an accepted state, the
// lease of its old registry id, the two paths.
std::expected<ClaimedRemoval, RemovalError> claim_removal(const ApplicationPaths& paths, const storage::Pool& pool,
                                                          std::string_view id,
                                                          std::initializer_list<std::string_view> accepted,
                                                          std::string_view none_text) {
  LockFile transactions = ZOQ_TRY(lock_installation_transactions(paths.data));
  const auto jobs = ZOQ_TRY(storage::storage_list_removal_jobs(pool));
  const auto found = std::find_if(jobs.begin(), jobs.end(), [&](const storage::RemovalJob& job) {
    return job.id == id && std::find(accepted.begin(), accepted.end(), job.state) != accepted.end();
  });
  if (found == jobs.end()) return std::unexpected(RemovalError::blocked(std::string(none_text)));
  LockFile lease = ZOQ_TRY(engine::acquire_engine_lease(paths.data, found->registry_id, engine::LeaseMode::Exclusive));
  RemovalPaths removal =
      ZOQ_TRY(plan_engine_quarantine(engine::managed_engines_directory(paths), found->id, found->root_path));
  return ClaimedRemoval{*found, std::move(removal), RemovalLocks{std::move(transactions), std::move(lease)}};
}

}  // namespace

std::expected<void, RemovalError> recover_removal(const ApplicationPaths& paths, const storage::Pool& pool,
                                                  std::string_view id, const ProcessEnumerator& processes) {
  ClaimedRemoval claimed = ZOQ_TRY(claim_removal(paths, pool, id, {"pending"}, "no pending removal with this ID"));
  ZOQ_TRY(check_removal_tree_unreferenced(pool, claimed.paths.root, claimed.job.registry_id));
  ZOQ_TRY(check_removal_tree_unreferenced(pool, claimed.paths.quarantine, claimed.job.registry_id));
  ZOQ_TRY(quarantine_engine_installation(pool, std::move(claimed.job), claimed.paths, std::move(claimed.locks),
                                         processes));
  return {};
}

}  // namespace zoq::core::maintenance
