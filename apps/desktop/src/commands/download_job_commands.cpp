#include "commands/download_job_commands.hpp"

#include <optional>
#include <string>

#include "commands/command_frame.hpp"
#include "lifecycle/app_handle.hpp"
#include "lifecycle/notifications.hpp"
#include "zoq/base/current_directory.hpp"
#include "zoq/base/try.hpp"
#include "zoq/base/utf8.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/download_job_error.hpp"
#include "zoq/core/install/download_job_worker.hpp"
#include "zoq/core/lock_files.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/distribution/install/download_intent.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/distribution/repository/verified_release.hpp"
#include "zoq/storage/download_queries.hpp"

namespace zoq::desktop {
namespace {

namespace dist = distribution;
using core::DownloadJobError;

nlohmann::ordered_json job_json(const storage::DownloadJob& job) { return storage::to_json(job); }

std::expected<dist::DownloadRequest, DownloadJobError> normalised_request(const nlohmann::json& record) {
  auto request = dist::download_request_from_json(record);
  // The command table's check has read the record already.
  if (!request) return std::unexpected(DownloadJobError::invalid(request.error()));
  request->trusted_root = ZOQ_TRY(absolute_path(request->trusted_root));
  if (!request->https) {
    const auto directory = ZOQ_TRY(absolute_path(request->repository));
    if (!is_valid_utf8(directory.native())) return std::unexpected(DownloadJobError::invalid("repository path is not Unicode"));
    request->repository = directory.native();
  }
  return std::move(*request);
}

std::expected<storage::DownloadJob, DownloadJobError> enqueue(const core::ApplicationState& application,
                                                              const nlohmann::json& record,
                                                              const std::string& expected_sha256) {
  dist::DownloadRequest request = ZOQ_TRY(normalised_request(record));
  auto opened = ZOQ_TRY(core::open_trusted_repository_for_job(
      application.paths, request.repository, request.https, request.trusted_root.native(), application.https_client));
  std::optional<core::TrustedRepository> repository(std::move(opened));
  auto release = dist::repository::read_verified_release(*repository, request.channel, request.release);
  if (!release) return std::unexpected(DownloadJobError(std::move(release).error()));
  if (expected_sha256 != release->target.sha256)
    return std::unexpected(DownloadJobError::invalid("release identity changed; reload the catalog"));
  if (request.components.empty()) request.components = release->manifest->default_components;
  auto plan = dist::plan_release_installation(release->manifest, request.components);
  if (!plan) return std::unexpected(DownloadJobError(std::move(plan).error()));
  // The worker plans the stored list again and wants the same closure back,
  // so the intent keeps the closure (dependencies first), not the selection.
  request.components = plan->components;

  dist::Intent intent{request, repository->identity(), release->target, plan->archives};
  const auto uuid = ZOQ_TRY(dist::random_uuid_v4());
  const auto id = dist::format_uuid(uuid);
  const std::string text = ZOQ_TRY(dist::intent_to_json(intent));
  auto job = ZOQ_TRY(storage::storage_insert_download_job(
      application.pool, {id, text, request.release, static_cast<std::int64_t>(plan->archives.size()),
                         static_cast<std::int64_t>(plan->download_bytes)}));
  repository.reset();
  return job;
}

// The first `limit` Unicode scalar values of a UTF-8 text.
std::string cut_scalars(std::string text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (count++ == limit) {
      text.resize(i);
      break;
    }
  }
  return text;
}

using RunAnswer = std::expected<std::optional<storage::DownloadJob>, DownloadJobError>;

// Settles a job's row once its run ended; download-worker.lock is released
// by the caller after this, before the answer.
RunAnswer settle(const core::ApplicationState& application, const storage::DownloadJob& claimed,
                 core::install::DownloadJobOutcome outcome) {
  // Ctrl+C is the user asking to stop: the job is cancelled as download_cancel
  // would, so the finish below settles it `cancelled`, not failed.
  if (outcome.interrupted && !outcome.error) ZOQ_TRY(storage::storage_cancel_download_job(application.pool, claimed.id));
  std::optional<std::string> diagnostic;
  if (outcome.error) diagnostic = cut_scalars(outcome.error->display(), kDiagnosticLimit);
  const bool succeeded = !outcome.error;
  auto finished = ZOQ_TRY(storage::storage_finish_download_job(application.pool, claimed.id, succeeded, diagnostic));
  return std::optional<storage::DownloadJob>(std::move(finished));
}

CommandReply answer_run(AppHandle& app, const Lifecycle& lifecycle, RunAnswer ran) {
  Notifier& notifier = app.notifier();
  if (!ran) {
    notify_native(notifier, lifecycle, "Download operation failed", "Open Maintenance to review the result.");
    return CommandError(std::move(ran).error());
  }
  if (!*ran) return CommandReply::null();
  const storage::DownloadJob& job = **ran;
  if (job.state == "completed") {
    notify_native(notifier, lifecycle, "Download completed", "The selected archives have been verified.");
  } else if (job.state == "failed") {
    notify_native(notifier, lifecycle, "Download failed", "Open Maintenance to review the job.");
  }
  return job_json(job);
}

// Claims one job under download-worker.lock and runs it, answering from the
// run's end: the transfers run on the blocking pool and the cancel flag is
// read on a timer, so no command worker waits for the network. The lock and
// the progress channel are held by the answer until it is sent.
CommandReply run_one(CommandCall& call, std::shared_ptr<ProgressSender> progress) {
  const core::ApplicationState& application = *call.application;
  auto lock = core::open_download_worker_lock(application.paths);
  if (!lock) return answer_run(*call.app, *call.lifecycle, std::unexpected(std::move(lock).error()));
  call.answer.hold(std::make_shared<LockFile>(std::move(*lock)));
  // Only this holder of the lock can run a job: every row still running was
  // left by a worker that ended without finishing it.
  if (auto closed = storage::storage_close_dead_download_jobs(application.pool); !closed)
    return answer_run(*call.app, *call.lifecycle, std::unexpected(DownloadJobError(std::move(closed).error())));
  const auto id = call.args.optional_text("id");
  auto claimed = storage::storage_claim_download_job(application.pool,
                                                     id ? std::optional<std::string_view>(*id) : std::nullopt);
  if (!claimed) return answer_run(*call.app, *call.lifecycle, std::unexpected(DownloadJobError(std::move(claimed).error())));
  if (!*claimed) return answer_run(*call.app, *call.lifecycle, std::optional<storage::DownloadJob>());

  const dist::ProgressChannel channel = [progress](std::string frame) {
    return progress != nullptr && progress->send(std::move(frame));
  };
  core::install::start_download_job(
      application, **claimed, channel, call.answer.workers(),
      [answer = call.answer, application = call.application, app = call.app, lifecycle = call.lifecycle,
       job = **claimed](core::install::DownloadJobOutcome outcome) mutable {
        asio::post(answer.workers(), [answer, application, app, lifecycle, job = std::move(job),
                                      outcome = std::move(outcome)]() mutable {
          answer.finish_with([&] { return answer_run(*app, *lifecycle, settle(*application, job, std::move(outcome))); });
        });
      });
  return CommandReply::deferred();
}

}  // namespace

CommandReply download_run_command(CommandCall& call) {
  // Held after the operation, so the channel ends only after it closed.
  std::shared_ptr<ProgressSender> progress = call.args.take_progress("progress");
  return with_deferred_operation(call, kRunDownloadJobLabel, [&]() -> CommandReply {
    call.answer.hold(progress);
    return run_one(call, progress);
  });
}

CommandReply download_enqueue_command(CommandCall& call) {
  return with_deferred_operation(call, kQueueDownloadLabel, [&]() -> CommandReply {
    // The open and the signed read reach the network: on the blocking pool,
    // whose task drops the repository before the answer.
    then_after_blocking(
        call.answer,
        [application = call.application, record = call.args.record("request"),
         expected = call.args.text("expectedSha256")] { return enqueue(*application, record, expected); },
        [](std::expected<std::expected<storage::DownloadJob, DownloadJobError>, TaskFailure> outcome) -> CommandReply {
          if (!outcome) return CommandError(DownloadJobError::invalid("download worker failed: " + outcome.error().display()));
          if (!*outcome) return CommandError(std::move(*outcome).error());
          return job_json(**outcome);
        });
    return CommandReply::deferred();
  });
}

CommandReply download_recover_command(CommandCall& call) {
  return with_operation(call, kRecoverDownloadJobsLabel, [&]() -> CommandReply {
    auto lock = core::open_download_worker_lock(call.application->paths);
    if (!lock) return CommandError(std::move(lock).error());
    auto closed = storage::storage_close_dead_download_jobs(call.application->pool);
    if (!closed) return CommandError(DownloadJobError(std::move(closed).error()));
    auto jobs = storage::storage_list_download_jobs(call.application->pool);
    { auto released = std::move(*lock); }
    if (!jobs) return CommandError(DownloadJobError(std::move(jobs).error()));
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& job : *jobs) list.push_back(job_json(job));
    return list;
  });
}

CommandReply download_retry_command(CommandCall& call) {
  return with_operation(call, kRetryDownloadJobLabel, [&]() -> CommandReply {
    auto job = storage::storage_retry_download_job(call.application->pool, call.args.text("id"));
    if (!job) return CommandError(DownloadJobError(std::move(job).error()));
    return job_json(*job);
  });
}

CommandReply download_cancel_command(CommandCall& call) {
  // No lifecycle operation: a cancel must pass while the launcher is quitting.
  auto job = storage::storage_cancel_download_job(call.application->pool, call.args.text("id"));
  if (!job) return CommandError(DownloadJobError(std::move(job).error()));
  return job_json(*job);
}

}  // namespace zoq::desktop
