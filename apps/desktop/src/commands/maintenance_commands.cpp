/*
 * Gives the page one combined maintenance snapshot and carries out the actions on installed
 * engines: update lookup, replacement, project migration, removal and recovery. Network reads and
 * tree hashing run on the blocking pool and complete a deferred reply, while removal and recovery
 * finish inside with_operation before the command returns. The snapshot is a chain of callbacks
 * that passes the call's answer from the engine listing to the project listing, then to the job
 * queries and the cache reading. A replacement is downloaded on the pool and published afterwards,
 * with its repository held across both stages.
 */
#include "commands/maintenance_commands.hpp"

#include <optional>
#include <string>

#include "commands/command_frame.hpp"
#include "commands/distribution_records.hpp"
#include "commands/repository_resolution.hpp"
#include "lifecycle/app_handle.hpp"
#include "lifecycle/notifications.hpp"
#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/application_info.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/download_job_error.hpp"
#include "zoq/core/engine/engine_registry.hpp"
#include "zoq/core/install/publication_recovery.hpp"
#include "zoq/core/maintenance/engine_replacement.hpp"
#include "zoq/core/maintenance/project_migration.hpp"
#include "zoq/core/maintenance/quarantine.hpp"
#include "zoq/core/maintenance/removal_actions.hpp"
#include "zoq/core/project/project_listing.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/archive/cache_usage.hpp"
#include "zoq/distribution/archive/progress_frames.hpp"
#include "zoq/distribution/release/build_manifest.hpp"
#include "zoq/distribution/release/release_catalog.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"
#include "zoq/storage/download_queries.hpp"
#include "zoq/storage/job_queries.hpp"

namespace zoq::desktop {
namespace {

namespace fs = std::filesystem;
using core::maintenance::RemovalAction;

// The cache status or the text of why it could not be read; fields instead of
// an expected so that the blocking task's result never nests one.
struct CacheReading {
  // Exactly one of the two fields is set by read_cache. The snapshot writes null for the other, so
  // the page can tell a reading from a failure.
  std::optional<distribution::CacheUsage> usage;
  std::optional<std::string> error;
};

// Both opening and measuring the cache can fail, and either failure is returned as text. An
// unreadable cache therefore costs the snapshot only its cache field, while the engines, projects
// and jobs still reach the page.
CacheReading read_cache(const fs::path& data_dir) {
  auto cache = distribution::open_archive_cache(distribution::archive_cache_directory(data_dir));
  if (!cache) return {std::nullopt, cache.error().display()};
  auto usage = distribution::read_cache_usage(*cache);
  if (!usage) return {std::nullopt, usage.error().display()};
  return {*usage, std::nullopt};
}

nlohmann::ordered_json project_entry(const storage::ProjectRecord& project) {
  nlohmann::ordered_json entry;
  entry["id"] = project.id;
  entry["name"] = project.name;
  // A project without an engine gets an explicit null, so the key is present in every entry.
  entry["installation_id"] = project.installation_id ? nlohmann::ordered_json(*project.installation_id) : nullptr;
  return entry;
}

// A replacement downloaded from its repository, which stays open until it is
// published.
struct Replacing {
  // Members are destroyed in reverse order, so if a Replacing is dropped unpublished, the
  // repository outlasts the download taken from it.
  core::TrustedRepository repository;
  core::maintenance::DownloadedReplacement downloaded;
};

// The usage arrives as JSON text; parsing it embeds an object in the snapshot rather than a quoted
// string.
nlohmann::ordered_json cache_json(const distribution::CacheUsage& usage) {
  return nlohmann::ordered_json::parse(distribution::cache_usage_to_json(usage));
}

}  // namespace

// After the engine and project listings, which end on the blocking pool: the
// job queries on a command worker, then the cache reading on the pool again.
CommandReply snapshot_after(const DeferredAnswer& answer, const std::shared_ptr<core::ApplicationState>& state,
                            std::vector<core::engine::RegisteredEngine> engines,
                            const std::vector<storage::ProjectListEntry>& projects) {
  const core::ApplicationState& application = *state;
  // Unlike the cache reading, a failed job query fails the whole snapshot. Each storage error is
  // first wrapped in the error type of its own kind of job, and that type decides the command
  // error the page sees.
  auto downloads = storage::storage_list_download_jobs(application.pool);
  if (!downloads) return CommandError(core::DownloadJobError(std::move(downloads).error()));
  auto removals = storage::storage_list_removal_jobs(application.pool);
  if (!removals) return CommandError(core::RemovalError(std::move(removals).error()));
  const auto info = ZOQ_TRY(core::load_application_info(application));

  // Shared between this function and the continuation below, which adds the cache fields after
  // this function has returned.
  auto snapshot = std::make_shared<nlohmann::ordered_json>();
  (*snapshot)["engines"] = json_array(engines);
  (*snapshot)["projects"] = nlohmann::ordered_json::array();
  // Only the project record inside each list entry is used, cut down to the fields that
  // project_entry writes.
  for (const auto& entry : projects) (*snapshot)["projects"].push_back(project_entry(entry.project));
  (*snapshot)["downloads"] = nlohmann::ordered_json::array();
  for (const auto& job : *downloads) (*snapshot)["downloads"].push_back(storage::to_json(job));
  (*snapshot)["removals"] = nlohmann::ordered_json::array();
  for (const auto& job : *removals) (*snapshot)["removals"].push_back(storage::to_json(job));
  // The task copies just the data directory, so it holds no reference to the application state or
  // to the local info, both of which may be gone when it runs.
  then_after_blocking(answer, [base = info.paths.data] { return read_cache(base); },
                      [snapshot](std::expected<CacheReading, TaskFailure> ran) -> CommandReply {
                        // GCC 12 false positive: the failure is moved only when it is the member held, and is always set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
                        const CacheReading cache = ZOQ_TRY(std::move(ran));
#pragma GCC diagnostic pop
                        (*snapshot)["cache"] = cache.usage ? cache_json(*cache.usage) : nullptr;
                        (*snapshot)["cache_error"] = cache.error ? nlohmann::ordered_json(*cache.error) : nullptr;
                        // This is the last use of the snapshot, so it is moved out instead of
                        // copied.
                        return std::move(*snapshot);
                      });
  return CommandReply::deferred();
}

CommandReply maintenance_snapshot_command(CommandCall& call) {
  // No worker waits for the engine or the project listing meanwhile.
  core::engine::list_engines(
      call.application->pool,
      answer_on_workers(call.answer, [answer = call.answer,
                                      state = call.application](core::engine::EngineListing listing) -> CommandReply {
        // An engine listing error ends the chain here with that error, and the project listing is
        // not started.
        auto engines = ZOQ_TRY(std::move(listing));
        // The engines move into the next callback, which has to be mutable to move them on into
        // snapshot_after. The answer and the state are copied at each step so that both last until
        // the chain ends.
        core::project::list_registered_projects(
            state->pool, answer_on_workers(answer, [answer, state, engines = std::move(engines)](
                                                       core::project::ProjectListing projects) mutable -> CommandReply {
              const auto listed = ZOQ_TRY(std::move(projects));
              return snapshot_after(answer, state, std::move(engines), listed);
            }));
        // Says that this callback has not produced the reply either. On success the command, this
        // callback and snapshot_after all return deferred, and only the cache continuation yields
        // the JSON.
        return CommandReply::deferred();
      }));
  return CommandReply::deferred();
}

CommandReply maintenance_updates_command(CommandCall& call) {
  const std::int64_t id = call.args.integer("id");
  auto source = read_source_record(call.args.record("source"));
  // A source record that cannot be read is answered here with the internal code, before a task is
  // queued or a repository opened.
  if (!source) return CommandError(core::error_code_name(core::ErrorCode::internal), source.error());
  // The open and the signed reads read the network: on the blocking pool,
  // which drops the repository, and its provider.lock, before the answer.
  then_after_blocking(
      call.answer,
      [application = call.application, id, source = std::move(*source)]()
          -> std::expected<nlohmann::ordered_json, CommandError> {
        const auto repository =
            ZOQ_TRY(resolve_repository_for_command(*application, source.trusted_root, source.repository));
        const distribution::Channel channel = source.channel;
        const auto installed = ZOQ_TRY(core::maintenance::resolve_managed_installation(application->pool, id));
        // The installed engine has to be found as an exact release of this channel. If it is not,
        // the lookup ends with an error rather than offering upgrades measured against some other
        // build.
        const auto release =
            ZOQ_TRY(core::maintenance::require_exact_installed_release(repository, channel, installed));
        // Read only after the installed release was matched, since the candidates below are picked
        // by comparing this catalog with that release's build.
        const auto catalog = ZOQ_TRY(distribution::repository::read_channel_catalog(repository, channel));
        const distribution::BuildManifest& build = release.manifest->build;

        nlohmann::ordered_json answer;
        answer["registry_id"] = id;
        answer["installed"] = nlohmann::ordered_json::parse(distribution::serialize_build_manifest(build));
        // The enum value indexes the table of spellings, so the table must keep the order of
        // distribution::Channel.
        answer["channel"] =
            distribution::JsonEnum<distribution::Channel>::spellings[static_cast<std::size_t>(channel)];
        // Created as an array up front: with no newer release the loop adds nothing and the page
        // still gets an empty list, not null.
        answer["releases"] = nlohmann::ordered_json::array();
        for (const auto& entry : core::maintenance::newest_upgrade_candidates(build, catalog.releases))
          answer["releases"].push_back(nlohmann::ordered_json::parse(distribution::serialize_catalog_entry(entry)));
        return answer;
      },
      [](std::expected<std::expected<nlohmann::ordered_json, CommandError>, TaskFailure> outcome) -> CommandReply {
        // The outer expected tells whether the task ran, the inner one whether the lookup
        // succeeded. joined merges them, so one ZOQ_TRY covers both.
        return ZOQ_TRY(joined(std::move(outcome)));
      });
  return CommandReply::deferred();
}

CommandReply maintenance_replace_command(CommandCall& call) {
  // Taken first so that the channel ends only after the operation closed.
  std::shared_ptr<ProgressSender> sender = call.args.take_progress("progress");
  return with_deferred_operation(call, kRepairOrUpgradeLabel, [&]() -> CommandReply {
    // The download task owns a copy of the sender that need not outlive the task; this hold keeps
    // the channel open through publication too.
    call.answer.hold(sender);
    auto record = read_replacement(call.args.record("replacement"));
    if (!record) return CommandError(core::error_code_name(core::ErrorCode::internal), record.error());
    auto source = read_source_record(call.args.record("source"));
    if (!source) return CommandError(core::error_code_name(core::ErrorCode::internal), source.error());
    // Anything other than repair maps to Upgrade, so a new kind in ReplacementRecord needs its own
    // branch here or it would be handled as an upgrade.
    const core::maintenance::Replacement replacement{
        record->kind == ReplacementRecord::Kind::repair ? core::maintenance::Replacement::Kind::Repair
                                                        : core::maintenance::Replacement::Kind::Upgrade,
        record->release_id, record->expected_sha256};
    // The same byte limit is applied twice, first to the download and then again to the
    // publication.
    const std::uint64_t budget = call.args.unsigned_integer("maximumInstalledBytes");
    // The open, the signed reads and the downloads read the network: on the
    // blocking pool. Publication waits on that pool itself, so it follows on
    // a command worker, the repository (and its root's provider.lock) held
    // by the answer until the call has ended.
    then_after_blocking(
        call.answer,
        [application = call.application, source = std::move(*source), id = call.args.integer("id"), replacement,
         budget, sender]() -> std::expected<Replacing, CommandError> {
          auto repository =
              ZOQ_TRY(resolve_repository_for_command(*application, source.trusted_root, source.repository));
          // Frames the page can no longer take are dropped; the replacement goes on.
          distribution::ProgressState progress{[&sender](std::string frame) {
            // Without a progress channel the sender is null, and each frame just reports that it
            // was not delivered.
            return sender != nullptr && sender->send(std::move(frame));
          }};
          auto downloaded = ZOQ_TRY(core::maintenance::download_replacement(*application, repository, source.channel,
                                                                           id, replacement, budget, progress));
          // The repository leaves the task together with the download. When the download fails,
          // ZOQ_TRY returns earlier and the repository is dropped with the task's locals.
          return Replacing{std::move(repository), std::move(downloaded)};
        },
        [answer = call.answer, application = call.application, app = call.app, lifecycle = call.lifecycle,
         budget](std::expected<std::expected<Replacing, CommandError>, TaskFailure> outcome) -> CommandReply {
          // A failed download ends the command here, so publish_replacement is not reached.
          auto replacing = ZOQ_TRY(joined(std::move(outcome)));
          answer.hold(std::make_shared<core::TrustedRepository>(std::move(replacing.repository)));
          // Read before the download is moved into publish_replacement, because the notification
          // still needs it afterwards.
          const auto kind = replacing.downloaded.kind;
          // An error returns from here before the notifications, so they announce only a published
          // replacement; the page learns of a failure from the reply.
          const auto published = ZOQ_TRY(
              core::maintenance::publish_replacement(*application, std::move(replacing.downloaded), budget));
          if (kind == core::maintenance::Replacement::Kind::Repair)
            notify_native(app->notifier(), *lifecycle, "Repair completed", "A verified replacement engine is registered.");
          else
            notify_native(app->notifier(), *lifecycle, "Upgrade completed", "A new ZOQ engine version is registered.");
          return nlohmann::ordered_json(published);
        });
    return CommandReply::deferred();
  });
}

CommandReply maintenance_migrate_command(CommandCall& call) {
  // The deferred form keeps the operation open past this function's return, because the audit and
  // the migration are still running on the pool then.
  return with_deferred_operation(call, kMigrateProjectsLabel, [&]() -> CommandReply {
    // The destination's audit hashes its whole tree: on the blocking pool.
    then_after_blocking(
        call.answer,
        [application = call.application, source = call.args.integer("source"),
         destination = call.args.integer("destination"), projects = call.args.text_list("projects")] {
          return core::maintenance::migrate_project_associations(application->paths, application->pool, source,
                                                                 destination, projects);
        },
        [](auto outcome) -> CommandReply {
          // The reply is the bare number returned by the migration, not an object around it.
          const std::uint64_t moved = ZOQ_TRY(joined(std::move(outcome)));
          return nlohmann::ordered_json(moved);
        });
    return CommandReply::deferred();
  });
}

CommandReply maintenance_uninstall_command(CommandCall& call) {
  return with_operation(call, kQuarantineEngineLabel, [&]() -> CommandReply {
    // The user must have confirmed that the engine is closed. The check comes before the core
    // call, so a refusal changes nothing on disk or in the database.
    if (!call.args.boolean("confirmedClosed")) return distribution_command_error(std::string(kCloseBeforeUninstallText));
    ZOQ_TRY(core::maintenance::uninstall_engine_installation(call.application->paths, call.application->pool,
                                                             call.args.integer("id"),
                                                             call.application->processes));
    return CommandReply::null();
  });
}

CommandReply maintenance_removal_command(CommandCall& call) {
  return with_operation(call, kRestoreOrPurgeEngineLabel, [&]() -> CommandReply {
    // The index of the chosen word is cast straight to the enum, so the argument's choices must
    // follow the order of RemovalAction.
    const auto action = static_cast<RemovalAction>(call.args.choice("action").index);
    if (!call.args.boolean("confirmedClosed")) return distribution_command_error(std::string(kCloseBeforeContinuingText));
    // A purge needs both confirmations, the other actions only the first. With confirmedClosed
    // true and confirmedPermanent false, Restore goes ahead while Purge is answered with the
    // permanent deletion text.
    if (action == RemovalAction::Purge && !call.args.boolean("confirmedPermanent"))
      return distribution_command_error(std::string(kPermanentDeletionText));
    const core::ApplicationState& application = *call.application;
    // Text here, whereas the uninstall command takes an integer id. A reference is enough because
    // the action ends before the command returns.
    const std::string& id = call.args.text("id");
    const auto& processes = application.processes;
    // There is no default case, so a new action must be added here; without one it would fall
    // through and answer null with nothing done.
    switch (action) {
      case RemovalAction::Recover:
        ZOQ_TRY(core::maintenance::recover_removal(application.paths, application.pool, id, processes));
        break;
      case RemovalAction::Restore:
        ZOQ_TRY(core::maintenance::restore_removal(application.paths, application.pool, id, processes));
        break;
      case RemovalAction::Purge:
        ZOQ_TRY(core::maintenance::purge_removal(application.paths, application.pool, id, processes));
        break;
    }
    return CommandReply::null();
  });
}

CommandReply maintenance_recover_command(CommandCall& call) {
  return with_operation(call, kRecoverPublicationLabel, [&]() -> CommandReply {
    // Starts as an empty array so that a run with nothing to recover answers an empty list instead
    // of null.
    nlohmann::ordered_json outcomes = nlohmann::ordered_json::array();
    // An error here replaces the whole list; outcomes are reported only when the recovery call
    // itself succeeds.
    const auto recovered = ZOQ_TRY(core::install::recover_installation_publications(*call.application));
    for (const auto& outcome : recovered)
      outcomes.push_back(storage::to_json(outcome));
    return outcomes;
  });
}

}  // namespace zoq::desktop
