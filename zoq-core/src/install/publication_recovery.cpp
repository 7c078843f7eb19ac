/*
 * Settles installation jobs that are still pending after an interrupted run. Under the
 * installation lock it lists the jobs and takes the pending ones in turn: a job without a tree is
 * marked interrupted, a tree that passes the audit is registered through publish_installation_job,
 * and anything doubtful is reported as blocked. A blocked job is left pending, so the next
 * recovery tries it again. Some failures, such as stored JSON that cannot be read, end the whole
 * run with an error instead.
 */
#include "zoq/core/install/publication_recovery.hpp"

#include <optional>
#include <string>
#include <utility>

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/file_metadata.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/install/installation_journal.hpp"
#include "zoq/core/lock_files.hpp"
#include "zoq/distribution/install/installation_audit.hpp"
#include "zoq/distribution/metadata/stored_json.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/storage/installation_job_queries.hpp"

namespace zoq::core::install {
namespace {

using storage::RecoveryOutcome;

// Only the one spelling the launcher writes names a tree; any other spelling
// of the same UUID would point recovery at a directory it never created.
std::optional<distribution::Uuid> canonical_uuid(const std::string& text) {
  const auto uuid = distribution::parse_uuid(text);
  // The parsed value is formatted back and compared, so another spelling parses and is still
  // refused. The nil UUID is refused too.
  if (!uuid || uuid->is_nil() || distribution::format_uuid(*uuid) != text) return std::nullopt;
  return uuid;
}

// What the audit task hands back; fields instead of an expected so that the
// task's own result never nests one.
struct Audit {
  std::optional<distribution::InstalledRelease> installed;
  std::optional<DistributionError> error;
};

std::expected<RecoveryOutcome, InstallError> recover_one(const ApplicationState& application,
                                                         const std::filesystem::path& engines,
                                                         const storage::InstallationJob& job) {
  const auto blocked = [&](std::string detail) { return RecoveryOutcome{job.id, "blocked", std::move(detail)}; };
  const auto uuid = canonical_uuid(job.id);
  // This check comes before the path is built: the id becomes a directory name, and canonical UUID
  // text holds no separators or dots.
  if (!uuid) return blocked(std::string(kInvalidJournalUuidText));

  // A symbolic link at this name counts as present and goes on to the audit; only an absent name
  // leads to the interrupted outcome.
  const auto present = metadata_no_follow(engines / job.id);
  if (!present) return blocked(present.error().display());
  if (!*present) {
    ZOQ_TRY(application.pool.call(
        [&](storage::Connection& c) { return storage::storage_interrupt_installation_job(c, job.id); }));
    return RecoveryOutcome{job.id, "interrupted", std::string(kNoPublishedTreeText)};
  }

  distribution::Target target = ZOQ_TRY(distribution::target_from_json(job.target_json));
  std::vector<std::string> components = ZOQ_TRY(distribution::string_list_from_json(job.components_json));
  auto task = run_blocking([&engines, &target, &components, uuid = *uuid] {
    auto verified = distribution::verify_managed_installation(engines, uuid, target, components);
    Audit audit;
    if (verified) audit.installed.emplace(std::move(*verified));
    else audit.error.emplace(std::move(verified).error());
    return audit;
  });
  auto audit = task.get();
  if (!audit) return std::unexpected(InstallError(std::move(audit).error()));
  if (audit->error) return blocked(audit->error->display());
  const distribution::InstalledRelease& installed = *audit->installed;
  // The audit is given the target and components but not the release id, so the id in the tree's
  // manifest is compared with the job here.
  if (installed.manifest.release_id != job.release_id) return blocked(std::string(kReleaseIdentityDiffersText));

  auto record = publish_installation_job(application, installed);
  if (!record) return blocked(record.error().display());
  return RecoveryOutcome{job.id, "completed", "Registered engine #" + std::to_string(record->id)};
}

}  // namespace

std::expected<std::vector<RecoveryOutcome>, InstallError> recover_installation_publications(
    const ApplicationState& application) {
  // Held for the whole pass, so a job that another process is still installing is not mistaken for
  // an abandoned one.
  LockFile lock = ZOQ_TRY(lock_installation_transactions(application.paths.data));
  const std::filesystem::path engines = application.paths.data / "engines";
  const auto jobs = ZOQ_TRY(application.pool.call(
      [](storage::Connection& c) { return storage::storage_list_installation_jobs(c); }));
  std::vector<RecoveryOutcome> outcomes;
  for (const storage::InstallationJob& job : jobs) {
    if (job.state != "pending") continue;
    auto outcome = ZOQ_TRY(recover_one(application, engines, job));
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

}  // namespace zoq::core::install
