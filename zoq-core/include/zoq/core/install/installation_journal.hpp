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

#include <expected>
#include <filesystem>

#include "zoq/core/application_state.hpp"
#include "zoq/core/install_error.hpp"
#include "zoq/distribution/release/installation_manifest.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::core::install {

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

}  // namespace zoq::core::install
