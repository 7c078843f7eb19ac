/*
 * Fetches the archives of a plan one after another and returns them in plan order. Both public
 * functions share download_each() and differ in the progress frame they send and in whether a stop
 * can end the transfer. The first failure ends the loop and discards the results gathered so far.
 */
#include "zoq/distribution/archive/release_download.hpp"

namespace zoq::distribution {

namespace {

using Reporter = void (*)(ProgressState&, std::string_view, std::uint64_t, std::uint64_t);

std::expected<std::vector<VerifiedArchive>, DownloadError> download_each(
    ProgressState& progress, const repository::TrustedRepository& repository, const ArchiveCache& cache,
    const DistributionPlan& plan, const TransferOptions& options, Reporter reporter) {
  std::vector<VerifiedArchive> archives;
  archives.reserve(plan.archives.size());
  for (const auto& target : plan.archives) {
    // The value left here belongs to the previous target; from zero, the frame step is measured
    // for this one alone.
    progress.last_sent = 0;
    auto archive = transfer_signed_archive(
        repository, cache, target,
        [&](std::uint64_t received, std::uint64_t total) { reporter(progress, target.path, received, total); },
        options);
    if (!archive) return std::unexpected(std::move(archive.error()));
    archives.push_back(std::move(*archive));
  }
  return archives;
}

}  // namespace

std::expected<std::vector<VerifiedArchive>, DistributionError> download_release_archives(
    ProgressState& progress, const repository::TrustedRepository& repository, const ArchiveCache& cache,
    const DistributionPlan& plan, const TransferOptions& options) {
  TransferOptions uncancelled = options;
  // Any stop in the caller's options is replaced, since this variant returns a plain
  // DistributionError and has no way to report a cancellation.
  uncancelled.stop = DownloadStop();
  auto archives = download_each(progress, repository, cache, plan, uncancelled, report_archive_progress);
  if (!archives) return std::unexpected(std::move(archives.error()).take_error());
  return std::move(*archives);
}

std::expected<std::vector<VerifiedArchive>, DownloadError> download_release_archives_cancellable(
    ProgressState& progress, const repository::TrustedRepository& repository, const ArchiveCache& cache,
    const DistributionPlan& plan, std::stop_token cancel, TransferOptions options) {
  options.stop = DownloadStop(std::move(cancel));
  return download_each(progress, repository, cache, plan, options, report_install_download_progress);
}

}  // namespace zoq::distribution
