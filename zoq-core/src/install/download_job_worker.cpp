#include "zoq/core/install/download_job_worker.hpp"

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "zoq/base/blocking_continuation.hpp"
#include "zoq/base/console_interrupt.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/install/download_intent.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/distribution/repository/request_stop.hpp"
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
  // A run decided by a cancel or an interrupt ends once the body does, so
  // every network wait of the body, the metadata reads included, watches it.
  const distribution::repository::RequestStopScope network_stop([&stop] { return stop.stop_requested(); });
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

namespace {

// One run between its steps: the body on the blocking pool, the flag poll
// on a timer, the interrupt from its subscription. The first to end
// decides; the outcome is handed over once the body has ended too. It holds
// no I/O object: the timer belongs to the poll's own steps, which end at the
// first tick after the run was decided.
struct JobRun {
  enum class Winner { body, cancel, interrupt };

  JobRun(const ApplicationState& application, storage::DownloadJob job, DownloadJobDone done,
         const DownloadJobSettings& settings)
      : application(application), job(std::move(job)), done(std::move(done)), settings(settings) {}

  const ApplicationState& application;
  const storage::DownloadJob job;
  std::stop_source stop;
  DownloadJobDone done;
  const DownloadJobSettings settings;
  std::optional<ConsoleInterruptSubscription> interrupt;

  std::mutex mutex;
  std::optional<Winner> winner;
  std::optional<DownloadJobError> watcher_error;

  // The first call wins; the losers stop at their next step.
  bool decide(Winner first, std::optional<DownloadJobError> error = std::nullopt) {
    {
      std::lock_guard lock(mutex);
      if (winner) return false;
      winner = first;
      watcher_error = std::move(error);
    }
    if (first != Winner::body) stop.request_stop();
    return true;
  }
  bool decided() {
    std::lock_guard lock(mutex);
    return winner.has_value();
  }
};

// Reads the row's cancel flag now and again every poll until a winner is known.
void poll_cancel_flag(const std::shared_ptr<JobRun>& run, const std::shared_ptr<asio::steady_timer>& timer) {
  if (run->decided()) return;
  auto cancel = storage::storage_read_download_cancel_flag(run->application.pool, run->job.id);
  if (!cancel) {
    run->decide(JobRun::Winner::cancel, DownloadJobError(std::move(cancel.error())));
    return;
  }
  if (*cancel) {
    run->decide(JobRun::Winner::cancel);
    return;
  }
  timer->expires_after(run->settings.cancel_poll);
  timer->async_wait([run, timer](const std::error_code& error) {
    if (!error) poll_cancel_flag(run, timer);
  });
}

// Once the body has ended: the outcome the winner gives.
void finish(const std::shared_ptr<JobRun>& run, std::expected<std::optional<DownloadJobError>, TaskFailure> finished) {
  run->decide(JobRun::Winner::body);
  run->interrupt.reset();
  DownloadJobOutcome outcome;
  std::optional<JobRun::Winner> winner;
  {
    std::lock_guard lock(run->mutex);
    winner = run->winner;
    if (winner == JobRun::Winner::cancel) outcome.error = std::move(run->watcher_error);
  }
  if (winner == JobRun::Winner::interrupt) {
    outcome.interrupted = true;
  } else if (winner == JobRun::Winner::body) {
    if (!finished)
      outcome.error = DownloadJobError::invalid("download worker failed: " + finished.error().display());
    else
      outcome.error = std::move(*finished);
  }
  DownloadJobDone done = std::move(run->done);
  done(std::move(outcome));
}

}  // namespace

void start_download_job(const ApplicationState& application, storage::DownloadJob job,
                        distribution::ProgressChannel progress, const asio::any_io_executor& timers,
                        DownloadJobDone done, const DownloadJobSettings& settings) {
  auto run = std::make_shared<JobRun>(application, std::move(job), std::move(done), settings);
  run->interrupt.emplace(subscribe_console_interrupt([weak = std::weak_ptr<JobRun>(run)] {
    if (auto run = weak.lock()) run->decide(JobRun::Winner::interrupt);
  }));
  run_blocking_then(
      [run, token = run->stop.get_token(), channel = std::move(progress)]() mutable {
        return run_body(run->application, run->job, std::move(channel), token);
      },
      [run](std::expected<std::optional<DownloadJobError>, TaskFailure> finished) { finish(run, std::move(finished)); });
  asio::post(timers, [run, timer = std::make_shared<asio::steady_timer>(timers)] { poll_cancel_flag(run, timer); });
}

DownloadJobOutcome run_download_job(const ApplicationState& application, const storage::DownloadJob& job,
                                    distribution::ProgressChannel progress, const DownloadJobSettings& settings) {
  // The flag is read on the blocking pool, which outlives every run.
  std::promise<DownloadJobOutcome> ended;
  auto outcome = ended.get_future();
  start_download_job(application, job, std::move(progress), BlockingPool::shared().executor(),
                     [&ended](DownloadJobOutcome finished) { ended.set_value(std::move(finished)); }, settings);
  return outcome.get();
}

}  // namespace zoq::core::install
