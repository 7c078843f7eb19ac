// The actions on one removal job, chosen by its id (the installation UUID):
// `recover` finishes an interrupted uninstall ("pending" to "quarantined");
// `restore` audits the quarantined tree, moves it back and registers it again
// ("quarantined" to "restoring" to "restored"); `purge` records the purge
// journal, then deletes only what the journal lists ("quarantined" to
// "purging" to "purged"). A failed action leaves the job in the state of its
// last completed update, from which the same action resumes.
//
// Each action takes the installation-transactions lock, picks the newest job
// whose id matches byte for byte and whose state the action accepts, takes
// the exclusive lease of the job's old registry id and plans the two paths;
// the confirmations of the user are the command's to check before. Calls wait
// on the caller's thread; file work runs on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/core/application_paths.hpp"
#include "zoq/core/maintenance/process_check.hpp"
#include "zoq/core/removal_error.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/distribution/release/installation_manifest.hpp"
#include "zoq/storage/pool.hpp"

namespace zoq::core::maintenance {

enum class RemovalAction { Recover, Restore, Purge };

// Test points (zoq/base/test_point.hpp): the job is "restoring" with the tree
// still in quarantine; the tree is back at its root, not yet registered; the
// purge journal is recorded ("purging"), nothing deleted yet; the quarantine
// is deleted and the job still "purging".
inline constexpr std::string_view kRestoreRecordedPoint = "removal.restoring-recorded";
inline constexpr std::string_view kTreeReturnedPoint = "removal.tree-returned";
inline constexpr std::string_view kPurgeJournalRecordedPoint = "removal.purge-journal-recorded";
inline constexpr std::string_view kQuarantineDeletedPoint = "removal.quarantine-deleted";

// A tree audited against the journal of its installation: its root, its
// binary directory and its receipt.
struct VerifiedTree {
  std::filesystem::path root;
  std::filesystem::path binary_directory;
  distribution::InstallationManifest receipt;
};

// The audits of a tree against the signed release target and the installed
// components (each refuses any integrity issue): the quarantine
// ".zoq-removed-<uuid>" and the root "<uuid>" in `engines`. The launcher
// uses the installation library's (installation_audits); tests may stand in
// a comparison with the files they wrote.
struct RemovalAudits {
  // Plain functions, not std::function: clang cannot check the conversions of
  // a std::function over these expected results.
  using Quarantined = std::expected<distribution::InstallationManifest, distribution::DistributionError> (*)(
      const std::filesystem::path& engines, const distribution::Uuid& uuid, const distribution::Target& target,
      const std::vector<std::string>& components);
  using Managed = std::expected<VerifiedTree, distribution::DistributionError> (*)(
      const std::filesystem::path& engines, const distribution::Uuid& uuid, const distribution::Target& target,
      const std::vector<std::string>& components);
  Quarantined quarantined = nullptr;
  Managed managed = nullptr;
};

// audit_quarantined_installation and verify_managed_installation.
RemovalAudits installation_audits();

// Errors: Install (the lock), Storage, Blocked "no pending removal with this
// ID", Io (the lease), the planning and reference refusals, and those of
// quarantine_engine_installation.
std::expected<void, RemovalError> recover_removal(const ApplicationPaths& paths, const storage::Pool& pool,
                                                  std::string_view id, const ProcessEnumerator& processes);

// Errors: as recover ("no restorable removal with this ID"), Storage (the
// restorable installation job, the guarded updates), Json, Distribution (an
// audit), Worker, Blocked "ambiguous quarantine state", "ambiguous
// restoration state", "invalid UUID", "non-Unicode binary path", "non-Unicode
// root path", and the process check's refusals.
std::expected<void, RemovalError> restore_removal(const ApplicationPaths& paths, const storage::Pool& pool,
                                                  std::string_view id, const ProcessEnumerator& processes,
                                                  const RemovalAudits& audits = installation_audits());

// Errors: as recover ("no purgeable removal with this ID"), Blocked "original
// installation directory exists", "quarantine contains paths not authorized
// by the purge journal", the inventory's refusals, Distribution, Json,
// Storage, Worker, Io (the deletion).
std::expected<void, RemovalError> purge_removal(const ApplicationPaths& paths, const storage::Pool& pool,
                                                std::string_view id, const ProcessEnumerator& processes,
                                                const RemovalAudits& audits = installation_audits());

}  // namespace zoq::core::maintenance
