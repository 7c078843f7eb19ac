/*
 * Runs package work for one project and answers with the prepared environment as JSON. Two of the
 * commands copy plain values out of the call, open a repository if one is wanted, and meet in
 * run_operation, which hands the whole operation to the pool as one task. The third looks up its
 * database rows on the command worker and defers a task of its own. In each case the body returns
 * first and the reply comes later from a continuation, so the deferred steps work from captured
 * values and not from the call.
 */
#include "commands/project_package_commands.hpp"

#include <optional>
#include <string>

#include "commands/command_frame.hpp"
#include "commands/distribution_records.hpp"
#include "commands/repository_resolution.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/project/explicit_environment.hpp"
#include "zoq/core/project/package_operation.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/storage/project_queries.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::desktop {
namespace {

namespace project = core::project;

// What the operation needs from the call, taken out before the body returns. The shared pointer
// keeps the application state alive for as long as a task still holds these values.
struct OperationArgs {
  std::shared_ptr<core::ApplicationState> application;
  std::string project;
  std::int64_t installation;
  project::PackageOperation operation;
};

// A result that cannot be written is the frame's plain failure, not the command's.
CommandReply prepared_environment_reply(const project::PreparedEnvironment& prepared) {
  // Writing the JSON can fail even though the preparation itself succeeded.
  auto json = project::prepared_environment_to_json(prepared);
  if (!json) return ShellFailure{json.error().display()};
  return CommandReply::json_text(std::move(*json));
}

// The operation is the choice's index cast straight to the enum, so the choice's names must stay
// in the order of PackageOperation's enumerators. Reordering one without the other would run a
// different operation with no error.
OperationArgs operation_args(const CommandCall& call) {
  return {call.application, call.args.text("project"), call.args.integer("installation"),
          static_cast<project::PackageOperation>(call.args.choice("operation").index)};
}

// The operation runs whole on the blocking pool, awaiting nothing there. The
// repository, when one is given, is kept (with its trust root's
// provider.lock) by the task until the operation has ended.
CommandReply run_operation(const DeferredAnswer& answer, OperationArgs args, SharedRepository repository) {
  then_after_blocking(
      answer,
      [args = std::move(args), repository = std::move(repository)] {
        // The pointer is null for an offline run. Otherwise it is borrowed from the shared owner
        // captured by this lambda, which outlives the call.
        return project::run_project_package_operation(*args.application, args.project, args.installation,
                                                      args.operation, repository.get());
      },
      [](auto prepared) -> CommandReply {
        // The task can fail in the pool or in the operation; joined folds both into one result, so
        // either error leaves here as the reply.
        const auto environment = ZOQ_TRY(joined(std::move(prepared)));
        return prepared_environment_reply(environment);
      });
  // No reply exists yet; the continuation above gives it through `answer`.
  return CommandReply::deferred();
}

// The answer and the arguments are captured while the call is still at hand, before the open
// starts. Opening and operating are two pool tasks in a row: the continuation of the first starts
// the second and passes the repository on to it. The opener may yield a bare repository or a pair
// with a channel, and repository_of picks the matching overload.
CommandReply run_opened(CommandCall& call, auto opener) {
  return open_repository_then(call, std::move(opener),
                              [answer = call.answer, args = operation_args(call)](auto opened) {
                                return run_operation(answer, args, repository_of(std::move(opened)));
                              });
}

}  // namespace

CommandReply prepare_project_dependencies_command(CommandCall& call) {
  return with_deferred_operation(call, kPrepareProjectDependenciesLabel, [&]() -> CommandReply {
    if (!call.args.boolean("online")) return run_operation(call.answer, operation_args(call), nullptr);
    return run_opened(call, [application = call.application] {
      // This opener yields a pair; the saved channel in it is not used for preparing packages.
      return core::require_trusted_repository(*application, application->https_client);
    });
  });
}

CommandReply project_packages_command(CommandCall& call) {
  return with_deferred_operation(call, kPrepareProjectPackagesLabel, [&]() -> CommandReply {
    const auto source = call.args.optional_record("repository");
    const auto trusted_root = call.args.optional_path("trustedRoot");
    // Both or neither: a repository without a trust root gives true != false and is refused, while
    // leaving both out gives false != false and goes on to the offline run below.
    if (source.has_value() != trusted_root.has_value())
      return distribution_command_error(std::string(kProvideBothRepositoryText));
    if (!source) return run_operation(call.answer, operation_args(call), nullptr);
    auto repository = read_repository_source(*source);
    if (!repository) return CommandError(core::error_code_name(core::ErrorCode::internal), repository.error());
    return run_opened(call, [application = call.application, root = *trusted_root, read = std::move(*repository)] {
      return resolve_repository_for_command(*application, root, read);
    });
  });
}

CommandReply prepare_explicit_environment_command(CommandCall& call) {
  return with_deferred_operation(call, kPrepareExplicitEnvironmentLabel, [&]() -> CommandReply {
    const core::ApplicationState& application = *call.application;
    const std::string& id = call.args.text("project");
    // Both lookups run before anything is deferred, so an unreadable project or installation ends
    // the command here.
    const storage::ProjectRecord row = ZOQ_TRY(storage::storage_get_project(application.pool, id));
    const storage::InstallationRecord installation =
        ZOQ_TRY(storage::storage_get_installation(application.pool, call.args.integer("installation")));
    // The environment's files are read and written on the blocking pool.
    then_after_blocking(
        call.answer,
        [request = project::ExplicitEnvironmentRequest{row.manifest_path, id, installation.binary_dir,
                                                       application.paths.data, call.args.path("environment"),
                                                       std::nullopt, true}] {
          return project::prepare_explicit_environment_task(request);
        },
        [](auto prepared) -> CommandReply {
          const auto environment = ZOQ_TRY(joined(std::move(prepared)));
          return prepared_environment_reply(environment);
        });
    return CommandReply::deferred();
  });
}

}  // namespace zoq::desktop
