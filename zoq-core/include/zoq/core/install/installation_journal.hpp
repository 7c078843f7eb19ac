// The installation journal: a managed installation changes a tree under
// <data>/engines and rows of the database, which cannot change together. A
// `pending` journal row is written before the tree; publication then
// registers the installation and completes the row in one transaction, so an
// interruption at any instant leaves a pending row that recovery can audit
// and publish, or mark interrupted.
//
// Threading: blocking; call from a command task, never from inside a pool
// job. The caller holds installation-transactions.lock for the publication
// (creation takes it itself).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/core/application_state.hpp"
#include "zoq/core/install_error.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/install/installed_release.hpp"
#include "zoq/distribution/release/installation_manifest.hpp"
#include "zoq/distribution/repository/verified_release.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::core::install {

// Test points (zoq/base/test_point.hpp) of create_installation_job: the
// pending row is written and nothing is on disk yet; the tree is in place
// under <data>/engines and not yet registered.
inline constexpr std::string_view kJournalInsertedPoint = "install.journal-inserted";
inline constexpr std::string_view kTreePublishedPoint = "install.tree-published";

// Registers the published tree `root` (binary directory `binary_dir`,
// receipt `manifest`) and completes its pending journal row, in one
// immediate transaction: the guarded touch (the row must still be the
// pending job of the receipt's installation id and release), the
// `installations` row (the default when none is) with its
// `managed_installations` row, then the completion. Returns the new
// registry row.
// Errors: Path when `root` or `binary_dir` is not valid UTF-8 (nothing
// touched); Registration {root, the storage error} for any failure from the
// transaction's start on, which rolls everything back and leaves the tree.
std::expected<storage::InstallationRecord, InstallError> publish_installation_job(
    const ApplicationState& application, const std::filesystem::path& root, const std::filesystem::path& binary_dir,
    const distribution::InstallationManifest& manifest);

// The same for what install_staged_release returned.
std::expected<storage::InstallationRecord, InstallError> publish_installation_job(
    const ApplicationState& application, const distribution::InstalledRelease& installed);

struct CreatedInstallation {
  distribution::InstalledRelease installed;
  storage::InstallationRecord record;
};

// Plans, journals, installs and publishes one release under
// installation-transactions.lock, in that order: Path when <data>/engines is
// not valid UTF-8; Io when the lock is held or cannot be opened (or no random
// id can be drawn); Distribution when planning fails; Storage when the
// pending insert fails; then the install runs on the blocking pool (the lock
// and the archives travel with it): Task when it cannot complete,
// Distribution when it fails, both leaving the row pending for recovery;
// then publication's errors unchanged. The archives are released when the
// install task ends, the lock when this returns.
std::expected<CreatedInstallation, InstallError> create_installation_job(
    const ApplicationState& application, const distribution::repository::VerifiedRelease& release,
    std::span<const std::string> selection, std::vector<distribution::VerifiedArchive> archives, std::uint64_t budget,
    const distribution::InstallOptions& options = {});

}  // namespace zoq::core::install
