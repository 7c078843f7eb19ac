// Downloading the archives of an installation plan: one transfer after the
// other, in plan order, each through transfer_signed_archive, with progress
// frames on the caller's channel.
//
// `download_release_archives` (repair, upgrade) sends ArchiveProgress frames;
// the cancellable form (engine installation) sends InstallProgress "download"
// frames and ends with Cancelled when its stop token fires (or its source is
// gone) before the loop completes: the transfer in flight keeps its
// ".partial", every lock is released, the archives collected are dropped.
// The first failing archive ends the call; later ones are never requested.
//
// Each archive's frames start afresh: the 1 MiB count restarts at zero.
// The returned archives hold `maintenance.lock` shared until dropped.
//
// Threading: blocking, on the caller's thread; progress runs on it too.
#pragma once

#include <expected>
#include <stop_token>
#include <vector>

#include "zoq/distribution/archive/progress_frames.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/release/installation_plan.hpp"

namespace zoq::distribution {

std::expected<std::vector<VerifiedArchive>, DistributionError> download_release_archives(
    ProgressState& progress, const repository::TrustedRepository& repository, const ArchiveCache& cache,
    const DistributionPlan& plan, const TransferOptions& options = {});

std::expected<std::vector<VerifiedArchive>, DownloadError> download_release_archives_cancellable(
    ProgressState& progress, const repository::TrustedRepository& repository, const ArchiveCache& cache,
    const DistributionPlan& plan, std::stop_token cancel, TransferOptions options = {});

}  // namespace zoq::distribution
