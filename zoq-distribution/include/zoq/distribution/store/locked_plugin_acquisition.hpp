// Bringing the packages a plugin lock selects for one Engine build into the
// package store, one after the other in the lock's order: a verified object
// already in the store is reused without touching the repository; otherwise
// the artifact's signed metadata is read again, checked against the lock and
// the build, its archive is transferred into the archive cache and installed.
// Without a repository the store only confirms what it already holds.
//
// The store's maintenance lock is held shared for the whole run, so the
// store's exclusive maintenance can never collect an object in between; the
// lookups and installs run on the blocking pool and are awaited, or in
// place for a caller already on that pool. The first failure ends the run;
// packages installed before it stay and are reused by the next run.
//
// Threading: blocking, on the caller's thread; with `in_place` nothing is
// awaited on the pool.
#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/archive/download_error.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/release/build_manifest.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"
#include "zoq/distribution/store/object_install_options.hpp"
#include "zoq/distribution/store/package_store.hpp"

namespace zoq::distribution {

struct AcquisitionOptions {
  // Its stop token abandons the run at the next package step or transfer
  // chunk; an install already running on the pool runs to its end.
  TransferOptions transfer;
  ObjectInstallOptions install;
  // For a caller that is itself a blocking-pool task: the lookups and
  // installs run on its thread, never awaited on the pool it occupies.
  bool in_place = false;
};

// The object directories of the selected resolution's artifacts, in lock
// order. `repository` null is the offline store. Errors (Invalid unless the
// called operation says otherwise): "plugin lock has no resolution for the
// selected Engine build"; "locked artifact has no owning plugin"; the store
// lookup's (without `repair`); "offline store cannot restore or repair <id>;
// reconnect to its authenticated repository"; "locked plugin artifact belongs
// to a different trust root"; "signed plugin artifact differs from the exact
// lock selection"; compatibility, transfer and install errors unchanged;
// "package verification task failed: " / "package staging task failed: " +
// the pool's text. Cancelled only when the stop token fires.
std::expected<std::vector<std::filesystem::path>, DownloadError> acquire_locked_plugin_packages_cancellable(
    const PackageStore& store, const PluginLock& lock, const BuildManifest& build,
    const repository::TrustedRepository* repository, const ArchiveCache& cache, bool repair,
    const AcquisitionOptions& options = {});

// The same run without a stop signal.
std::expected<std::vector<std::filesystem::path>, DistributionError> acquire_locked_plugin_packages(
    const PackageStore& store, const PluginLock& lock, const BuildManifest& build,
    const repository::TrustedRepository* repository, const ArchiveCache& cache, bool repair,
    const AcquisitionOptions& options = {});

}  // namespace zoq::distribution
