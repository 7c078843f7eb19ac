/*
 * Repairs or upgrades an installed engine by installing another copy beside it.
 * download_replacement resolves the installation, reads and checks the release and fetches its
 * archives; publish_replacement then confirms that the installation has not changed meanwhile and
 * hands the archives to create_installation_job. DownloadedReplacement carries what the second
 * half needs from the first. A repair requires the exact release that is installed, an upgrade a
 * newer compatible one from the channel catalog. The old installation is neither changed nor
 * removed here.
 */
#include "zoq/core/maintenance/engine_replacement.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "zoq/base/try.hpp"
#include "zoq/core/install/installation_journal.hpp"
#include "zoq/core/project/engine_version.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/archive/release_download.hpp"
#include "zoq/distribution/release/installation_plan.hpp"

namespace zoq::core::maintenance {
namespace {

using distribution::repository::VerifiedRelease;

bool contains(std::span<const std::string> list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The archives of `plan`, downloaded into the archive cache.
std::expected<DownloadedReplacement, MaintenanceError> download(const ApplicationState& application,
                                                                const distribution::repository::TrustedRepository& repository,
                                                                Replacement::Kind kind, ManagedInstallation installed,
                                                                VerifiedRelease release,
                                                                const distribution::DistributionPlan& plan,
                                                                std::optional<bool> abi_changed,
                                                                distribution::ProgressState& progress) {
  // Reached only after the release, plan and budget checks of repair or upgrade, so a refused
  // replacement costs no archive download.
  const distribution::ArchiveCache cache = ZOQ_TRY(distribution::open_archive_cache_under(application.paths.data));
  std::vector<distribution::VerifiedArchive> archives =
      ZOQ_TRY(distribution::download_release_archives(progress, repository, cache, plan));
  return DownloadedReplacement{kind, std::move(installed), std::move(release), std::move(archives), abi_changed};
}

std::expected<DownloadedReplacement, MaintenanceError> repair(const ApplicationState& application,
                                                              const distribution::repository::TrustedRepository& repository,
                                                              distribution::Channel channel, std::int64_t registry_id,
                                                              std::uint64_t budget, distribution::ProgressState& progress) {
  ManagedInstallation installed = ZOQ_TRY(resolve_managed_installation(application.pool, registry_id));
  VerifiedRelease release =
      ZOQ_TRY(distribution::repository::read_verified_release(repository, channel, installed.job.release_id));
  // The same release id is not enough: the target must also equal the recorded one, so a different
  // release served under that id is refused.
  if (!(release.target == installed.target))
    return std::unexpected(MaintenanceError::identity("repository no longer provides the exact original release target"));
  const distribution::DistributionPlan plan =
      ZOQ_TRY(distribution::plan_release_installation(release.manifest, installed.components));
  // Checked before downloading; a plan of exactly the budget passes. The installer is given the
  // budget again at publication.
  if (budget < plan.installed_bytes)
    return std::unexpected(MaintenanceError::identity("replacement exceeds selected byte budget"));
  // A repair keeps the same release, so there is no ABI comparison to report and nullopt is
  // passed.
  return download(application, repository, Replacement::Kind::Repair, std::move(installed), std::move(release), plan,
                  std::nullopt, progress);
}

std::expected<DownloadedReplacement, MaintenanceError> upgrade(const ApplicationState& application,
                                                               const distribution::repository::TrustedRepository& repository,
                                                               distribution::Channel channel, std::int64_t registry_id,
                                                               const Replacement& replacement, std::uint64_t budget,
                                                               distribution::ProgressState& progress) {
  ManagedInstallation installed = ZOQ_TRY(resolve_managed_installation(application.pool, registry_id));
  // The installed release is read again from the repository for its build manifest, which the
  // version, entry point and ABI checks compare against. old_build refers into current, so current
  // must outlive those checks.
  const VerifiedRelease current = ZOQ_TRY(require_exact_installed_release(repository, channel, installed));
  const distribution::BuildManifest& old_build = current.manifest->build;
  const distribution::Catalog catalog = ZOQ_TRY(distribution::repository::read_channel_catalog(repository, channel));
  const auto entry = std::find_if(catalog.releases.begin(), catalog.releases.end(),
                                  [&](const auto& e) { return e.release_id == replacement.release_id; });
  if (entry == catalog.releases.end())
    return std::unexpected(MaintenanceError::identity("selected release is absent from catalog"));
  // The caller's choice is bound to a digest. If the catalog now lists another manifest under the
  // same release id, or the entry does not count as an upgrade, the choice is void.
  if (entry->manifest.sha256 != replacement.expected_sha256 || !is_compatible_upgrade(old_build, *entry))
    return std::unexpected(MaintenanceError::identity("selected release digest or upgrade compatibility changed"));
  VerifiedRelease next =
      ZOQ_TRY(distribution::repository::read_verified_release(repository, channel, replacement.release_id));
  // Catalog and release are two separate reads, and the repository may change between them; the
  // release must be the one the catalog entry named.
  if (!(next.target == entry->manifest))
    return std::unexpected(MaintenanceError::identity("selected release changed during resolution"));
  const distribution::DistributionPlan plan =
      ZOQ_TRY(distribution::plan_release_installation(next.manifest, installed.components));
  // The planned list can differ from the installed one, so both are passed: the first says what
  // must be kept, the second what will be there.
  ZOQ_TRY(check_upgrade_preserves_entry_points(old_build, next.manifest->build, installed.components, plan.components));
  if (budget < plan.installed_bytes)
    return std::unexpected(MaintenanceError::identity("upgrade exceeds selected byte budget"));
  // A changed ABI does not stop the upgrade; it is reported in the outcome.
  const bool abi_changed = !distribution::abi_eq(old_build.abi, next.manifest->build.abi);
  return download(application, repository, Replacement::Kind::Upgrade, std::move(installed), std::move(next), plan,
                  abi_changed, progress);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const ReplacementOutcome& outcome) {
  json = nlohmann::ordered_json::object();
  json["registry_id"] = outcome.registry_id;
  // The key is written in either case, with null for a repair, so a reader can tell "not compared"
  // from "unchanged".
  json["abi_changed"] = outcome.abi_changed ? nlohmann::ordered_json(*outcome.abi_changed) : nlohmann::ordered_json(nullptr);
}

// An upgrade keeps the major version, platform, architecture and configuration and must be
// strictly newer: from 5.3.2, both 5.3.3 and 5.4.0 qualify, while 5.3.2, 5.2.9 and 6.0.0 do not.
// If either version does not parse, the entry is no upgrade.
bool is_compatible_upgrade(const distribution::BuildManifest& installed, const distribution::CatalogEntry& entry) {
  const auto from = project::parse_engine_version(installed.version);
  const auto to = project::parse_engine_version(entry.version);
  if (!from || !to) return false;
  if (entry.platform != installed.platform || entry.architecture != installed.architecture ||
      entry.configuration != installed.configuration)
    return false;
  if (from->major != to->major) return false;
  return to->minor > from->minor || (to->minor == from->minor && to->patch > from->patch);
}

std::vector<distribution::CatalogEntry> compatible_upgrade_candidates(const distribution::BuildManifest& installed,
                                                                      std::span<const distribution::CatalogEntry> catalog) {
  std::vector<distribution::CatalogEntry> candidates;
  for (const auto& entry : catalog)
    if (is_compatible_upgrade(installed, entry)) candidates.push_back(entry);
  return candidates;
}

std::vector<distribution::CatalogEntry> newest_upgrade_candidates(const distribution::BuildManifest& installed,
                                                                  std::span<const distribution::CatalogEntry> catalog) {
  std::vector<distribution::CatalogEntry> candidates = compatible_upgrade_candidates(installed, catalog);
  // Every candidate's version parses, or it would be no upgrade.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    const auto va = *project::parse_engine_version(a.version);
    const auto vb = *project::parse_engine_version(b.version);
    // Newest first, so 5.4.1 comes before 5.4.0. Equal versions are ordered by release id, which
    // keeps entries with different ids independent of the catalog's order.
    if (va != vb) return va > vb;
    return a.release_id < b.release_id;
  });
  return candidates;
}

// Entry points are matched by name. One may move to another component in the new build as long as
// the plan includes it: if an entry point moves from component A to B, B must be planned.
std::expected<void, MaintenanceError> check_upgrade_preserves_entry_points(
    const distribution::BuildManifest& installed, const distribution::BuildManifest& upgraded,
    std::span<const std::string> selected, std::span<const std::string> planned) {
  for (const auto& [name, entry] : installed.entry_points) {
    // Entry points of components that were not selected cannot be lost, so they are skipped.
    if (!contains(selected, entry.component)) continue;
    const auto kept = upgraded.entry_points.find(name);
    if (kept == upgraded.entry_points.end() || !contains(planned, kept->second.component))
      return std::unexpected(MaintenanceError::identity("upgrade does not preserve selected entry point: " + name));
  }
  return {};
}

std::expected<distribution::repository::VerifiedRelease, MaintenanceError> require_exact_installed_release(
    const distribution::repository::TrustedRepository& repository, distribution::Channel channel,
    const ManagedInstallation& installation) {
  VerifiedRelease release =
      ZOQ_TRY(distribution::repository::read_verified_release(repository, channel, installation.job.release_id));
  if (!(release.target == installation.target))
    return std::unexpected(MaintenanceError::identity("repository does not provide the exact installed release"));
  return release;
}

std::expected<DownloadedReplacement, MaintenanceError> download_replacement(
    const ApplicationState& application, const distribution::repository::TrustedRepository& repository,
    distribution::Channel channel, std::int64_t registry_id, const Replacement& replacement, std::uint64_t budget,
    distribution::ProgressState& progress) {
  // A repair takes its release from the installation, so release_id and expected_sha256 in the
  // request matter only for an upgrade.
  if (replacement.kind == Replacement::Kind::Repair)
    return repair(application, repository, channel, registry_id, budget, progress);
  return upgrade(application, repository, channel, registry_id, replacement, budget, progress);
}

std::expected<ReplacementOutcome, MaintenanceError> publish_replacement(const ApplicationState& application,
                                                                        DownloadedReplacement downloaded,
                                                                        std::uint64_t budget) {
  const ManagedInstallation& before = downloaded.installed;
  // The download may have taken long, and no installation lock was taken for it, so the
  // installation is resolved again and compared with the one the download was based on.
  const ManagedInstallation again = ZOQ_TRY(resolve_managed_installation(application.pool, before.installation.id));
  if (!same_managed_installation(before, again))
    return std::unexpected(MaintenanceError::identity(downloaded.kind == Replacement::Kind::Repair
                                                          ? "original installation changed during repair"
                                                          : "original installation changed during upgrade"));
  // The new installation gets its own random identity and registry record. Only the archives are
  // moved out of downloaded, because before still refers into it and its components are read in
  // the same call.
  install::CreatedInstallation created = ZOQ_TRY(install::create_installation_job(
      application, downloaded.release, before.components, std::move(downloaded.archives), budget));
  // This id is that of the new record, not the one the caller asked to replace.
  return ReplacementOutcome{created.record.id, downloaded.abi_changed};
}

std::expected<ReplacementOutcome, MaintenanceError> repair_or_upgrade_engine(
    const ApplicationState& application, const distribution::repository::TrustedRepository& repository,
    distribution::Channel channel, std::int64_t registry_id, const Replacement& replacement, std::uint64_t budget,
    distribution::ProgressState& progress) {
  DownloadedReplacement downloaded =
      ZOQ_TRY(download_replacement(application, repository, channel, registry_id, replacement, budget, progress));
  return publish_replacement(application, std::move(downloaded), budget);
}

}  // namespace zoq::core::maintenance
