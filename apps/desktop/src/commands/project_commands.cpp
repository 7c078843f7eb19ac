/*
 * Answers the page's project requests: listing, discovery, registration changes and starting the
 * engine for a new or existing project. Registration changes run inside a labelled operation and
 * answer null once the core call succeeds. Listing and launching return deferred, and a callback
 * finishes the call later on the command workers. Failures leave through ZOQ_TRY before a success
 * reply is built.
 */
#include "commands/project_commands.hpp"

#include "commands/command_frame.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/project/project_launch.hpp"
#include "zoq/core/project/project_listing.hpp"
#include "zoq/core/project/project_manifest.hpp"
#include "zoq/core/project/project_registration.hpp"

namespace zoq::desktop {

namespace project = core::project;

std::string project_discovery_to_json(const project::ProjectDiscovery& discovery) {
  nlohmann::ordered_json projects = nlohmann::ordered_json::array();
  for (const project::ProjectManifest& manifest : discovery.projects)
    projects.push_back(project::project_manifest_json(manifest));
  // Parentheses, not braces: nlohmann's brace initialisation can wrap the list in a further array.
  const nlohmann::ordered_json diagnostics(discovery.diagnostics);
  // The diagnostics get the replace handler because the default strict one throws on bytes that
  // are not UTF-8. The first three arguments are dump's defaults and keep the text compact. An
  // empty discovery gives {"projects":[],"diagnostics":[]}.
  return R"({"projects":)" + projects.dump() + R"(,"diagnostics":)" +
         diagnostics.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "}";
}

CommandReply project_list_command(CommandCall& call) {
  // No worker waits for the database or the manifest reads meanwhile.
  project::list_registered_projects(
      call.application->pool,
      answer_on_workers(call.answer, [keep = call.application](project::ProjectListing listing) -> CommandReply {
        // Stays an empty array when no project is registered, so the page gets [] and not null.
        // The captured `keep` holds the application handle for as long as the callback exists.
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        const auto projects = ZOQ_TRY(std::move(listing));
        for (const auto& entry : projects) items.push_back(storage::to_json(entry));
        return items;
      }));
  return CommandReply::deferred();
}

CommandReply project_discover_command(CommandCall& call) {
  // The walk is called directly, unlike the listing, so the reply is ready on return.
  const auto discovery = ZOQ_TRY(project::discover_projects_task(call.args.path("path")));
  return CommandReply::json_text(project_discovery_to_json(discovery));
}

CommandReply project_import_command(CommandCall& call) {
  return with_operation(call, kImportProjectLabel, [&]() -> CommandReply {
    // The reply carries nothing about the imported project; the page has to ask for the list to
    // see it.
    ZOQ_TRY(project::import_project(call.application->pool, call.application->paths.data, call.args.path("path")));
    return CommandReply::null();
  });
}

CommandReply project_relocate_command(CommandCall& call) {
  return with_operation(call, kRelocateProjectLabel, [&]() -> CommandReply {
    ZOQ_TRY(project::relocate_project(call.application->pool, call.application->paths.data, call.args.text("id"),
                                      call.args.path("path")));
    return CommandReply::null();
  });
}

CommandReply project_pin_command(CommandCall& call) {
  return with_operation(call, kChangeProjectAssociationLabel, [&]() -> CommandReply {
    // An absent `installation` is no error here: it is handed on as an empty optional.
    ZOQ_TRY(project::set_project_installation(call.application->pool, call.args.text("id"),
                                              call.args.optional_integer("installation")));
    return CommandReply::null();
  });
}

CommandReply project_favorite_command(CommandCall& call) {
  return with_operation(call, kUpdateProjectFavoriteLabel, [&]() -> CommandReply {
    // The wanted state is passed, not a toggle, so repeating the call asks for the same result.
    ZOQ_TRY(project::set_project_favorite(call.application->pool, call.args.text("id"), call.args.boolean("favorite")));
    return CommandReply::null();
  });
}

CommandReply project_forget_command(CommandCall& call) {
  return with_operation(call, kForgetProjectLabel, [&]() -> CommandReply {
    ZOQ_TRY(project::forget_project(call.application->pool, call.args.text("id")));
    return CommandReply::null();
  });
}

namespace {

// Answers the call from the launch's last step, on the command workers.
core::project::ProjectLaunchDone answer_launch(const CommandCall& call) {
  // The launch may end after the command has returned, so the callback holds its own copies of the
  // answer and the application handle.
  return [answer = call.answer, keep = call.application](
             std::expected<core::engine::EngineProcess, core::ProjectError> started) mutable {
    // Posting frees the thread that reported the launch and builds the reply on a command worker.
    // The outcome is moved along and used up there, which is why both lambdas are mutable.
    asio::post(answer.workers(), [answer, keep, started = std::move(started)]() mutable {
      answer.finish_with([&]() -> CommandReply {
        // A failed launch becomes the error answer here, before any process is written as JSON.
        auto process = ZOQ_TRY(std::move(started));
        return nlohmann::ordered_json(std::move(process));
      });
    });
  };
}

}  // namespace

CommandReply project_create_command(CommandCall& call) {
  return with_deferred_operation(call, kStartProjectCreationLabel, [&]() -> CommandReply {
    // The start's outcome arrives only through the callback; the deferred reply below says nothing
    // about success.
    project::start_project_creation(*call.application, call.args.integer("installation"), answer_launch(call));
    return CommandReply::deferred();
  });
}

CommandReply project_open_command(CommandCall& call) {
  return with_deferred_operation(call, kStartProjectLabel, [&]() -> CommandReply {
    // The choice's index is taken as the enumerator's value, so the accepted names must be listed
    // in the order of `Tool`.
    const auto tool = static_cast<core::engine::Tool>(call.args.choice("tool").index);
    project::start_project_open(*call.application, call.args.text("id"), call.args.optional_integer("installation"),
                                tool, call.args.boolean("allowUnknown"), answer_launch(call));
    return CommandReply::deferred();
  });
}

}  // namespace zoq::desktop
