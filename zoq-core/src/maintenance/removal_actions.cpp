#include "zoq/core/maintenance/removal_actions.hpp"

#include "removal_claim.hpp"

#include "zoq/base/try.hpp"
#include "zoq/core/maintenance/removal_references.hpp"

namespace zoq::core::maintenance {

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
