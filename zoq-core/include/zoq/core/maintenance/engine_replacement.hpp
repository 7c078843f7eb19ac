// Replacing a managed installation by a freshly downloaded, verified and
// published one: a repair reinstalls exactly the release the installation
// was made from, an upgrade a newer compatible release of the same line. The
// replacement is a new installation (its own UUID, tree and registry id)
// registered beside the replaced one, which keeps its tree, row, journal and
// projects.
//
// No lock is held while metadata is read or archives download; the replaced
// installation is resolved again afterwards and must be unchanged. The
// command holds its lifecycle operation around the call, opens the
// repository (whose trust root stays locked for the whole run) and sends the
// notification of success. Waits on the caller's thread: the download reads
// the network and may run on the blocking pool; publication waits on that
// pool itself and must not.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "zoq/core/application_state.hpp"
#include "zoq/core/maintenance/managed_installation.hpp"
#include "zoq/core/maintenance_error.hpp"
#include "zoq/distribution/archive/progress_frames.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/release/build_manifest.hpp"
#include "zoq/distribution/release/release_catalog.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"
#include "zoq/distribution/repository/verified_release.hpp"

namespace zoq::core::maintenance {

struct Replacement {
  enum class Kind { Repair, Upgrade };
  Kind kind = Kind::Repair;
  // An upgrade's release and the SHA-256 of its manifest target, compared
  // exactly (as the update listing gave them).
  std::string release_id;
  std::string expected_sha256;
};

struct ReplacementOutcome {
  std::int64_t registry_id = 0;
  std::optional<bool> abi_changed;  // none for a repair
};

// {"registry_id":n,"abi_changed":null|bool}.
void to_json(nlohmann::ordered_json& json, const ReplacementOutcome& outcome);

// Same major version, strictly newer (minor, patch), same platform,
// architecture and configuration; versions that do not parse are no upgrade.
bool is_compatible_upgrade(const distribution::BuildManifest& installed, const distribution::CatalogEntry& entry);

// The entries of `catalog` that are compatible upgrades of `installed`, in
// catalog order.
std::vector<distribution::CatalogEntry> compatible_upgrade_candidates(const distribution::BuildManifest& installed,
                                                                      std::span<const distribution::CatalogEntry> catalog);

// The update listing: the compatible upgrades of `installed` in `catalog`,
// newest version first (numerically, so 1.10.0 before 1.9.7), equal
// versions by release id bytes.
std::vector<distribution::CatalogEntry> newest_upgrade_candidates(const distribution::BuildManifest& installed,
                                                                  std::span<const distribution::CatalogEntry> catalog);

// Every entry point of `installed` whose component was selected must remain,
// by name, in a planned component of `upgraded`; otherwise Identity "upgrade
// does not preserve selected entry point: <name>".
std::expected<void, MaintenanceError> check_upgrade_preserves_entry_points(
    const distribution::BuildManifest& installed, const distribution::BuildManifest& upgraded,
    std::span<const std::string> selected, std::span<const std::string> planned);

// The release the installation was published from, as the repository still
// signs it on `channel`. Errors: Distribution (the trusted read), Identity
// "repository does not provide the exact installed release".
std::expected<distribution::repository::VerifiedRelease, MaintenanceError> require_exact_installed_release(
    const distribution::repository::TrustedRepository& repository, distribution::Channel channel,
    const ManagedInstallation& installation);

// A replacement whose checks passed and whose archives are in the cache, not
// yet published. Holding it holds the archives' shared cache lock.
struct DownloadedReplacement {
  Replacement::Kind kind = Replacement::Kind::Repair;
  ManagedInstallation installed;  // as resolved before the checks
  distribution::repository::VerifiedRelease release;
  std::vector<distribution::VerifiedArchive> archives;
  std::optional<bool> abi_changed;  // none for a repair
};

// The checks of the replacement of registry id `registry_id` within `budget`
// installed bytes and the download of its archives, progress of each on
// `progress`. Errors: those of resolve_managed_installation, Distribution
// (reads, planning, the cache, downloads), and the Identity refusals.
std::expected<DownloadedReplacement, MaintenanceError> download_replacement(
    const ApplicationState& application, const distribution::repository::TrustedRepository& repository,
    distribution::Channel channel, std::int64_t registry_id, const Replacement& replacement, std::uint64_t budget,
    distribution::ProgressState& progress);

// The installation resolved again, which must be unchanged, then the
// replacement published. Errors: those of resolve_managed_installation,
// Identity "original installation changed during repair|upgrade", Install.
std::expected<ReplacementOutcome, MaintenanceError> publish_replacement(const ApplicationState& application,
                                                                        DownloadedReplacement downloaded,
                                                                        std::uint64_t budget);

// download_replacement, then publish_replacement.
std::expected<ReplacementOutcome, MaintenanceError> repair_or_upgrade_engine(
    const ApplicationState& application, const distribution::repository::TrustedRepository& repository,
    distribution::Channel channel, std::int64_t registry_id, const Replacement& replacement, std::uint64_t budget,
    distribution::ProgressState& progress);

}  // namespace zoq::core::maintenance
