/*
 * Supplies the audits that removals run on installed trees, and finishes removals that were
 * recorded but not completed. Each audit narrows the distribution result to what its caller gets:
 * the manifest alone for a quarantined tree, the root and binary directory as well for a managed
 * one. Recovery claims the pending job together with its locks and passes both to the quarantine
 * step that uninstalling also uses.
 */
#include "zoq/core/maintenance/removal_actions.hpp"

#include "removal_claim.hpp"

#include "zoq/base/try.hpp"
#include "zoq/core/maintenance/removal_references.hpp"
#include "zoq/distribution/install/installation_audit.hpp"

namespace zoq::core::maintenance {

RemovalAudits installation_audits() {
  RemovalAudits audits;
  audits.quarantined = [](const std::filesystem::path& engines, const distribution::Uuid& uuid,
                          const distribution::Target& target, const std::vector<std::string>& components)
      -> std::expected<distribution::InstallationManifest, distribution::DistributionError> {
    distribution::InstalledRelease audited =
        ZOQ_TRY(distribution::audit_quarantined_installation(engines, uuid, target, components));
    return std::move(audited.manifest);
  };
  audits.managed = [](const std::filesystem::path& engines, const distribution::Uuid& uuid,
                      const distribution::Target& target, const std::vector<std::string>& components)
      -> std::expected<VerifiedTree, distribution::DistributionError> {
    distribution::InstalledRelease audited =
        ZOQ_TRY(distribution::verify_managed_installation(engines, uuid, target, components));
    return VerifiedTree{std::move(audited.root), std::move(audited.binary_dir), std::move(audited.manifest)};
  };
  return audits;
}

std::expected<void, RemovalError> recover_removal(const ApplicationPaths& paths, const storage::Pool& pool,
                                                  std::string_view id, const ProcessEnumerator& processes) {
  ClaimedRemoval claimed = ZOQ_TRY(claim_removal(paths, pool, id, {"pending"}, "no pending removal with this ID"));
  // A pending removal may have stopped before or after its rename, so the tree can be at either
  // path and both are checked for references. The claimed locks stay held during these checks and
  // then move into the quarantine step.
  ZOQ_TRY(check_removal_tree_unreferenced(pool, claimed.paths.root, claimed.job.registry_id));
  ZOQ_TRY(check_removal_tree_unreferenced(pool, claimed.paths.quarantine, claimed.job.registry_id));
  ZOQ_TRY(quarantine_engine_installation(pool, std::move(claimed.job), claimed.paths, std::move(claimed.locks),
                                         processes));
  return {};
}

}  // namespace zoq::core::maintenance
