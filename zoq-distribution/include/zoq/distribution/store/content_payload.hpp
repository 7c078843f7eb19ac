// Making sure one signed sample or template package is installed in the
// package store with the receipt of the repository it was read from: an
// installed copy that verifies and already names this repository is reused
// with nothing downloaded; otherwise the signed payload.zip is transferred
// into the archive cache and installed, which adds the receipt. A damaged
// installed copy is reported, never replaced here, and nothing is fetched.
//
// The store's maintenance lock is taken shared first; once the install task
// starts, the task owns it (and the archive) and releases both when the
// install ends, even when the caller has stopped waiting.
//
// Threading: blocking, on the caller's thread; the install runs on the
// blocking pool and is awaited, or with `in_place` on the caller's thread.
#pragma once

#include <expected>
#include <filesystem>

#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/archive/download_error.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/content/signed_content_package.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"
#include "zoq/distribution/store/object_install_options.hpp"
#include "zoq/distribution/store/package_store.hpp"

namespace zoq::distribution {

struct ContentPayloadOptions {
  TransferOptions transfer;  // its stop token abandons the run before the install
  ObjectInstallOptions install;
  // For a caller that is itself a blocking-pool task: the install runs on its
  // thread, never awaited on the pool it occupies.
  bool in_place = false;
};

// The installed object's project directory. Errors: the store lock's; the
// installed copy's verification; Invalid "missing content receipt" when the
// record vanishes between the checks; the transfer's; Invalid "content
// staging task failed: " + the pool's text; the install's. Cancelled only
// when the stop token fires.
std::expected<std::filesystem::path, DownloadError> store_fetch_content_payload_cancellable(
    const PackageStore& store, const repository::TrustedRepository& repository, const ArchiveCache& cache,
    VerifiedContentPackage package, const ContentPayloadOptions& options = {});

// The same run without a stop signal.
std::expected<std::filesystem::path, DistributionError> store_fetch_content_payload(
    const PackageStore& store, const repository::TrustedRepository& repository, const ArchiveCache& cache,
    VerifiedContentPackage package, const ContentPayloadOptions& options = {});

}  // namespace zoq::distribution
