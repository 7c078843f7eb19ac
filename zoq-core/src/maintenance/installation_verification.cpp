/*
 * Audits the files of one registered installation against its registry record and installation
 * job, and renders the outcome as JSON. The registry id is resolved under the transactions lock,
 * and that lock then moves into the audit, which keeps it until it returns. A failed audit does
 * not fail the call: its text is stored in the answer, while a failure to lock or to resolve the
 * id is returned as an error.
 */
#include "zoq/core/maintenance/installation_verification.hpp"

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/path_components.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/engine/engine_registration.hpp"
#include "zoq/core/lock_files.hpp"
#include "zoq/core/maintenance/managed_installation.hpp"

#include <nlohmann/json.hpp>

namespace zoq::core::maintenance {

std::expected<RegisteredVerification, distribution::DistributionError> verify_registered_installation(
    const std::filesystem::path& engines, const distribution::Uuid& uuid, std::string_view release_id,
    const distribution::Target& target, std::span<const std::string> components,
    const std::filesystem::path& binary_dir, const std::optional<std::filesystem::path>& sdk_root,
    LockFile transactions) {
  // The lock now belongs to this call, so it covers the whole audit and is released on each return
  // path; the caller no longer holds it afterwards.
  const LockFile held = std::move(transactions);
  distribution::AuditedInstallation audited =
      ZOQ_TRY(distribution::audit_managed_installation(engines, uuid, target, components));
  // The audit locates the tree from the UUID, so its release and both directories still have to
  // agree with the registry. A record without an SDK root cannot agree and is rejected as well.
  if (audited.manifest.release_id != release_id || !sdk_root ||
      !path_components_equal(*sdk_root, audited.root) || !path_components_equal(binary_dir, audited.binary_dir))
    return std::unexpected(distribution::distribution_error_invalid("registry and installation identity mismatch"));
  return RegisteredVerification{std::move(audited.manifest), std::move(audited.report)};
}

nlohmann::ordered_json audit_report_to_json(const distribution::IntegrityReport& report) {
  nlohmann::ordered_json issues = nlohmann::ordered_json::array();
  for (const auto& issue : report.issues) issues.push_back({{"path", issue.path}, {"detail", issue.detail}});
  return {{"checked_files", report.checked_files}, {"issue_count", report.issue_count}, {"issues", std::move(issues)}};
}

void to_json(nlohmann::ordered_json& json, const EngineVerification& verification) {
  json = nlohmann::ordered_json::object();
  json["registry_id"] = verification.registry_id;
  json["installation_uuid"] = verification.installation_uuid;
  json["release_id"] = verification.release_id;
  json["clean"] = verification.clean();
  if (verification.verified) {
    std::string receipt;
    distribution::serialize_installation_manifest(verification.verified->receipt, receipt);
    // The receipt is turned into text by its own serializer and parsed back, so that it nests as
    // an object and not as a quoted string. Without a verified tree both members are null, not
    // absent.
    json["manifest"] = nlohmann::ordered_json::parse(receipt);
    json["report"] = audit_report_to_json(verification.verified->report);
  } else {
    json["manifest"] = nullptr;
    json["report"] = nullptr;
  }
  json["error"] = verification.error ? nlohmann::ordered_json(*verification.error) : nlohmann::ordered_json(nullptr);
}

std::expected<EngineVerification, MaintenanceError> verify_engine_installation(const ApplicationPaths& paths,
                                                                               const storage::Pool& pool,
                                                                               std::int64_t registry_id) {
  // Locked before the lookup, so the job and record read next are the ones audited, with no gap in
  // which the lock is free.
  LockFile transactions = ZOQ_TRY(lock_installation_transactions(paths.data));
  ManagedInstallation managed = ZOQ_TRY(resolve_managed_installation(pool, registry_id));
  std::optional<std::filesystem::path> sdk_root;
  if (managed.installation.sdk_root) sdk_root = *managed.installation.sdk_root;
  auto verified = verify_registered_installation(engine::managed_engines_directory(paths), managed.installation_uuid,
                                                 managed.job.release_id, managed.target, managed.components,
                                                 managed.installation.binary_dir, sdk_root, std::move(transactions));
  // Both optional members start empty and exactly one is filled below: the verified tree or the
  // error text.
  EngineVerification answer{registry_id, managed.job.id, managed.job.release_id, std::nullopt, std::nullopt};
  if (verified)
    answer.verified.emplace(std::move(*verified));
  else
    answer.error = verified.error().display();
  return answer;
}

}  // namespace zoq::core::maintenance
