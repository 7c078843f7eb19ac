#include "zoq/core/install/download_job_worker.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/console_interrupt.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/install/download_intent.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/distribution/repository/verified_release.hpp"
#include "zoq/storage/download_queries.hpp"

namespace zoq::core::install {

namespace {

using distribution::DistributionPlan;
using distribution::Intent;
using distribution::Target;

constexpr const char* kIntentChanged = "authenticated download intent changed";

bool intent_still_holds(const Intent& intent, const storage::DownloadJob& job, const Target& release_target,
                        const DistributionPlan& plan) {
  return release_target == intent.release_target && plan.archives == intent.archives &&
         plan.components == intent.request.components && job.total_archives >= 0 &&
         static_cast<std::uint64_t>(job.total_archives) == plan.archives.size() && job.total_bytes >= 0 &&
         static_cast<std::uint64_t>(job.total_bytes) == plan.download_bytes && job.release_id == intent.request.release;
}

// The job body; empty when it finished, or stopped early because a cancel
// was asked for (by the row's flag, or by the race that the body lost).
std::optional<DownloadJobError> run_body(const ApplicationState& application, const storage::DownloadJob& job,
                                         distribution::ProgressChannel channel, std::stop_token stop) {
  auto intent = distribution::intent_from_json(job.request_json);
  if (!intent) return DownloadJobError(std::move(intent.error()));
  const auto& request = intent->request;
  auto repository = open_trusted_repository_for_job(application.paths, request.repository, request.https,
                                                    request.trusted_root.native(), application.https_client);
  if (!repository) return std::move(repository.error());
  if (repository->identity() != intent->root_identity) {
    return DownloadJobError::invalid("initial trust root changed since enqueue");
  }
  auto release = distribution::repository::read_verified_release(*repository, request.channel, request.release);
  if (!release) return DownloadJobError(std::move(release.error()));
  auto plan = distribution::plan_release_installation(release->manifest, request.components);
  if (!plan) return DownloadJobError(std::move(plan.error()));
  if (!intent_still_holds(*intent, job, release->target, *plan)) return DownloadJobError::invalid(kIntentChanged);
  auto cache = distribution::open_archive_cache_under(application.paths.data);
  if (!cache) return DownloadJobError(std::move(cache.error()));

  distribution::ProgressState progress{std::move(channel), 0};
  distribution::TransferOptions options;
  options.stop = distribution::DownloadStop(stop);
  // Each archive keeps maintenance.lock shared until the body ends, so no
  // trim or quota change runs in the middle of a job.
  std::vector<distribution::VerifiedArchive> kept;
  kept.reserve(plan->archives.size());
  for (const Target& target : plan->archives) {
    if (stop.stop_requested()) return std::nullopt;
    auto cancel = storage::storage_read_download_cancel_flag(application.pool, job.id);
    if (!cancel) return DownloadJobError(std::move(cancel.error()));
    if (*cancel) return std::nullopt;
    progress.last_sent = 0;
    auto archive = distribution::transfer_signed_archive(
        *repository, *cache, target,
        [&](std::uint64_t received, std::uint64_t total) {
          distribution::report_archive_progress(progress, target.path, received, total);
        },
        options);
    if (!archive) {
      if (archive.error().cancelled()) return std::nullopt;
      return DownloadJobError(std::move(archive.error()).take_error());
    }
    auto counted =
        storage::storage_record_download_progress(application.pool, job.id, static_cast<std::int64_t>(target.size));
    if (!counted) return DownloadJobError(std::move(counted.error()));
    kept.push_back(std::move(*archive));
  }
  return std::nullopt;
}

}  // namespace

DownloadJobOutcome run_download_job(const ApplicationState& application, const storage::DownloadJob& job,
                                    distribution::ProgressChannel progress, const DownloadJobSettings& settings) {
  struct Race {
    std::mutex mutex;
    std::condition_variable changed;
    bool body_done = false;
    bool interrupted = false;
  } race;
  const auto mark = [&race](bool Race::*field) {
    {
      std::lock_guard lock(race.mutex);
      race.*field = true;
    }
    race.changed.notify_all();
  };

  const ConsoleInterruptSubscription interrupt = subscribe_console_interrupt([&] { mark(&Race::interrupted); });
  std::stop_source stop;
  auto body = run_blocking([&, token = stop.get_token(), channel = std::move(progress)]() mutable {
    auto error = run_body(application, job, std::move(channel), token);
    mark(&Race::body_done);
    return error;
  });

  enum class Winner { body, cancel, interrupt };
  Winner winner = Winner::body;
  std::optional<DownloadJobError> watcher_error;
  for (;;) {
    auto cancel = storage::storage_read_download_cancel_flag(application.pool, job.id);
    if (!cancel || *cancel) {
      if (!cancel) watcher_error.emplace(std::move(cancel.error()));
      winner = Winner::cancel;
      break;
    }
    std::unique_lock lock(race.mutex);
    if (race.changed.wait_for(lock, settings.cancel_poll, [&] { return race.body_done || race.interrupted; })) {
      winner = race.interrupted ? Winner::interrupt : Winner::body;
      break;
    }
    lock.unlock();
    // A task the pool dropped unrun never marks itself done.
    if (body.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
  }

  // The loser stops at its next step; its result no longer counts.
  if (winner != Winner::body) stop.request_stop();
  auto finished = body.get();
  DownloadJobOutcome outcome;
  switch (winner) {
    case Winner::interrupt:
      outcome.interrupted = true;
      break;
    case Winner::cancel:
      outcome.error = std::move(watcher_error);
      break;
    case Winner::body:
      if (!finished) {
        outcome.error = DownloadJobError::invalid("download worker failed: " + finished.error().display());
      } else {
        outcome.error = std::move(*finished);
      }
      break;
  }
  return outcome;
}

}  // namespace zoq::core::install
