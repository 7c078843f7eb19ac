#include "commands/maintenance_commands.hpp"

#include <optional>
#include <string>

#include "commands/command_frame.hpp"
#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/application_info.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/download_job_error.hpp"
#include "zoq/core/engine/engine_registry.hpp"
#include "zoq/core/install/publication_recovery.hpp"
#include "zoq/core/maintenance/quarantine.hpp"
#include "zoq/core/maintenance/removal_actions.hpp"
#include "zoq/core/project/project_listing.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/archive/cache_usage.hpp"
#include "zoq/storage/download_queries.hpp"
#include "zoq/storage/job_queries.hpp"

namespace zoq::desktop {
namespace {

namespace fs = std::filesystem;
using core::maintenance::RemovalAction;

// The cache status or the text of why it could not be read; fields instead of
// an expected so that the blocking task's result never nests one.
struct CacheReading {
  std::optional<distribution::CacheUsage> usage;
  std::optional<std::string> error;
};

CacheReading read_cache(const fs::path& cache_base) {
  auto cache = distribution::open_archive_cache(distribution::archive_cache_directory(cache_base));
  if (!cache) return {std::nullopt, cache.error().display()};
  auto usage = distribution::read_cache_usage(*cache);
  if (!usage) return {std::nullopt, usage.error().display()};
  return {*usage, std::nullopt};
}

nlohmann::ordered_json project_entry(const storage::ProjectRecord& project) {
  nlohmann::ordered_json entry;
  entry["id"] = project.id;
  entry["name"] = project.name;
  entry["installation_id"] = project.installation_id ? nlohmann::ordered_json(*project.installation_id) : nullptr;
  return entry;
}

nlohmann::ordered_json cache_json(const distribution::CacheUsage& usage) {
  return nlohmann::ordered_json::parse(distribution::cache_usage_to_json(usage));
}

}  // namespace

CommandReply maintenance_snapshot_command(CommandCall& call) {
  const core::ApplicationState& application = *call.application;
  const auto engines = ZOQ_TRY(core::engine::list_engines(application.pool).get());
  const auto projects = ZOQ_TRY(core::project::list_registered_projects(application));
  auto downloads = storage::storage_list_download_jobs(application.pool);
  if (!downloads) return CommandError(core::DownloadJobError(std::move(downloads).error()));
  auto removals = storage::storage_list_removal_jobs(application.pool);
  if (!removals) return CommandError(core::RemovalError(std::move(removals).error()));
  const auto info = ZOQ_TRY(core::load_application_info(application));
  auto cache = ZOQ_TRY(run_blocking([base = info.paths.cache] { return read_cache(base); }).get());

  nlohmann::ordered_json snapshot;
  snapshot["engines"] = json_array(engines);
  snapshot["projects"] = nlohmann::ordered_json::array();
  for (const auto& entry : projects) snapshot["projects"].push_back(project_entry(entry.project));
  snapshot["downloads"] = nlohmann::ordered_json::array();
  for (const auto& job : *downloads) snapshot["downloads"].push_back(storage::to_json(job));
  snapshot["removals"] = nlohmann::ordered_json::array();
  for (const auto& job : *removals) snapshot["removals"].push_back(storage::to_json(job));
  snapshot["cache"] = cache.usage ? cache_json(*cache.usage) : nullptr;
  snapshot["cache_error"] = cache.error ? nlohmann::ordered_json(*cache.error) : nullptr;
  return snapshot;
}

CommandReply maintenance_uninstall_command(CommandCall& call) {
  return with_operation(call, kQuarantineEngineLabel, [&]() -> CommandReply {
    if (!call.args.boolean("confirmedClosed")) return distribution_command_error(std::string(kCloseBeforeUninstallText));
    ZOQ_TRY(core::maintenance::uninstall_engine_installation(call.application->paths, call.application->pool,
                                                             call.args.integer("id"),
                                                             call.application->processes));
    return CommandReply::null();
  });
}

CommandReply maintenance_removal_command(CommandCall& call) {
  return with_operation(call, kRestoreOrPurgeEngineLabel, [&]() -> CommandReply {
    const auto action = static_cast<RemovalAction>(call.args.choice("action").index);
    if (!call.args.boolean("confirmedClosed")) return distribution_command_error(std::string(kCloseBeforeContinuingText));
    if (action == RemovalAction::Purge && !call.args.boolean("confirmedPermanent"))
      return distribution_command_error(std::string(kPermanentDeletionText));
    const core::ApplicationState& application = *call.application;
    const std::string& id = call.args.text("id");
    const auto& processes = application.processes;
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
    nlohmann::ordered_json outcomes = nlohmann::ordered_json::array();
    for (const auto& outcome : ZOQ_TRY(core::install::recover_installation_publications(*call.application)))
      outcomes.push_back(storage::to_json(outcome));
    return outcomes;
  });
}

}  // namespace zoq::desktop
