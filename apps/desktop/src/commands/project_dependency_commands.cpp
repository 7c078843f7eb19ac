#include "commands/project_dependency_commands.hpp"

#include <optional>
#include <string>

#include "commands/command_frame.hpp"
#include "commands/distribution_records.hpp"
#include "commands/repository_resolution.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/engine/engine_registry.hpp"
#include "zoq/core/project/dependency_change.hpp"
#include "zoq/core/project/installation_selection.hpp"
#include "zoq/core/project/package_status.hpp"
#include "zoq/core/project/project_discovery.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/storage/project_queries.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::desktop {
namespace {

namespace project = core::project;

CommandReply change_dependencies(CommandCall& call) {
  auto change = read_dependency_change(call.args.record("change"));
  if (!change) return CommandError(core::error_code_name(core::ErrorCode::internal), change.error());
  // Each step that reads the opened repository (with its trust root's
  // provider.lock) keeps it until it has read it, and lets it go before it answers.
  return open_repository_then(
      call,
      [application = call.application] {
        return core::require_trusted_repository(*application, application->https_client);
      },
      [answer = call.answer, application = call.application, change = std::move(*change),
       project_id = call.args.text("project"), installation_id = call.args.integer("installation"),
       approval = call.args.optional_text("approval")](auto opened) -> CommandReply {
        storage::ProjectRecord row = ZOQ_TRY(storage::storage_get_project(application->pool, project_id));
        then_after_blocking(
            answer,
            [id = row.id, path = row.manifest_path] { return project::reread_project_manifest_task(id, path); },
            [answer, application, row, change, installation_id, approval,
             kept = repository_of(std::move(opened))](auto read) mutable -> CommandReply {
              // Out of the step's closure, so a refusal here frees it before the answer.
              SharedRepository repository = std::move(kept);
              const project::ProjectManifest manifest = ZOQ_TRY(joined(std::move(read)));
              const storage::InstallationRecord installation =
                  ZOQ_TRY(storage::storage_get_installation(application->pool, installation_id));
              // The change reads, resolves, downloads and commits on the
              // blocking pool, awaiting nothing there.
              then_after_blocking(
                  answer,
                  [application, project = project::ProjectRegistration{row.id, manifest.manifest_path},
                   binary_dir = installation.binary_dir, repository = std::move(repository), change, approval] {
                    return project::apply_project_dependency_change(application->paths, project, binary_dir,
                                                                    *repository, change, approval);
                  },
                  [](auto applied) -> CommandReply {
                    const auto plan = ZOQ_TRY(joined(std::move(applied)));
                    // A result that cannot be written is the frame's plain failure, not the command's.
                    auto json = project::dependency_plan_to_json(plan);
                    if (!json) return ShellFailure{json.error().display()};
                    return CommandReply::json_text(std::move(*json));
                  });
              return CommandReply::deferred();
            });
        return CommandReply::deferred();
      });
}

}  // namespace

CommandReply project_dependencies_command(CommandCall& call) {
  storage::ProjectRecord row = ZOQ_TRY(storage::storage_get_project(call.application->pool, call.args.text("project")));
  const std::optional<std::int64_t> requested =
      call.args.optional_integer("installation") ? call.args.optional_integer("installation") : row.installation_id;
  // The manifest read, the engines' inspection and the status's reads each
  // run on the blocking pool, the call answered from the last one.
  then_after_blocking(
      call.answer,
      [id = row.id, path = row.manifest_path] { return project::reread_project_manifest_task(id, path); },
      [answer = call.answer, application = call.application, requested](auto read) -> CommandReply {
        auto reread = ZOQ_TRY(joined(std::move(read)));
        auto manifest = std::make_shared<const project::ProjectManifest>(std::move(reread));
        core::engine::list_engines(application->pool, [answer, application, requested,
                                                       manifest](core::engine::EngineListing listing) mutable {
          asio::post(answer.workers(), [answer, application, requested, manifest,
                                        listing = std::move(listing)]() mutable {
            answer.finish_with([&]() -> CommandReply {
              auto engines = ZOQ_TRY(std::move(listing));
              auto chosen = project::select_project_installation(std::move(engines), requested,
                                                                 manifest->engine_version);
              then_after_blocking(
                  answer,
                  [data = application->paths.data, manifest, chosen = std::move(chosen)] {
                    return project::project_dependency_status_task(data, *manifest, chosen);
                  },
                  [](auto status) -> CommandReply {
                    const auto read = ZOQ_TRY(joined(std::move(status)));
                    auto json = project::project_package_status_to_json(read);
                    if (!json) return ShellFailure{json.error().display()};
                    return CommandReply::json_text(std::move(*json));
                  });
              return CommandReply::deferred();
            });
          });
        });
        return CommandReply::deferred();
      });
  return CommandReply::deferred();
}

CommandReply change_project_dependencies_command(CommandCall& call) {
  // Only the confirming call changes anything, so only it is a lifecycle
  // operation: a plan can be reviewed while the launcher is exiting.
  if (!call.args.optional_text("approval")) return change_dependencies(call);
  return with_deferred_operation(call, kApplyProjectDependenciesLabel, [&] { return change_dependencies(call); });
}

}  // namespace zoq::desktop
