/*
 * Serves the page's engine requests by calling the core engine registry and turning the result
 * into JSON or null. Slow work goes to the blocking pool and the command returns a deferred reply,
 * which a continuation completes later. The listing, the launch and the process table instead hand
 * the core a callback that finishes the call's answer, while the default choice is changed before
 * its command returns. Commands that register, unregister, launch, verify or change the default
 * run inside a labelled operation; discovery, listing and the process table open none.
 */
#include "commands/engine_commands.hpp"


#include "commands/command_error.hpp"
#include "commands/command_frame.hpp"
#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/engine/engine_discovery.hpp"
#include "zoq/core/engine/engine_launch.hpp"
#include "zoq/core/engine/engine_registration.hpp"
#include "zoq/core/engine/engine_registry.hpp"
#include "zoq/core/maintenance/installation_verification.hpp"

namespace zoq::desktop {

namespace {

// Answers `null` once `work()` (returning std::expected<T, EngineError>) has
// run on the blocking pool.
template <class Work>
CommandReply null_after_blocking(CommandCall& call, Work work) {
  // joined folds a failure of the pool task and the work's own error into one result, so ZOQ_TRY
  // turns either into the command's error. The success value is dropped.
  then_after_blocking(call.answer, std::move(work), [](auto outcome) -> CommandReply {
    ZOQ_TRY(joined(std::move(outcome)));
    return CommandReply::null();
  });
  return CommandReply::deferred();
}

}  // namespace

CommandReply engine_discover_command(CommandCall& call) {
  // The task can still be running after this function has returned, so it owns a copy of the
  // picked path instead of referring to the call.
  then_after_blocking(
      call.answer, [selection = call.args.path("path")] { return core::engine::discover_engine_builds(selection); },
      [](auto outcome) -> CommandReply {
        const auto builds = ZOQ_TRY(joined(std::move(outcome)));
        return json_array(builds);
      });
  return CommandReply::deferred();
}

CommandReply engine_register_command(CommandCall& call) {
  return with_deferred_operation(call, kRegisterEngineLabel, [&]() -> CommandReply {
    // The copied application pointer shares ownership, which keeps the paths and the pool alive
    // until the registration has ended.
    return null_after_blocking(call, [application = call.application, selection = call.args.path("path")] {
      return core::engine::register_engine(application->paths, application->pool, selection);
    });
  });
}

CommandReply engine_list_command(CommandCall& call) {
  // Answers from the listing's end, on the command workers; no worker waits
  // for the database or the builds' inspection meanwhile.
  core::engine::list_engines(call.application->pool, [answer = call.answer, keep = call.application](
                                                         core::engine::EngineListing listing) {
    // The JSON is built in a posted task so that the thread which ended the listing is not used
    // for it. keep travels along to hold the application state, and with it the database pool, for
    // as long as the listing needs it.
    asio::post(answer.workers(), [answer, keep, listing = std::move(listing)]() mutable {
      answer.finish_with([&]() -> CommandReply {
        const auto engines = ZOQ_TRY(std::move(listing));
        return json_array(engines);
      });
    });
  });
  return CommandReply::deferred();
}

CommandReply engine_default_command(CommandCall& call) {
  // set_default_engine hands its result straight back, so the operation can close with this
  // function and needs no deferred form.
  return with_operation(call, kChangeDefaultEngineLabel, [&]() -> CommandReply {
    ZOQ_TRY(core::engine::set_default_engine(call.application->pool, call.args.integer("id")));
    return CommandReply::null();
  });
}

CommandReply engine_unregister_command(CommandCall& call) {
  return with_deferred_operation(call, kUnregisterEngineLabel, [&]() -> CommandReply {
    return null_after_blocking(call, [application = call.application, id = call.args.integer("id")] {
      return core::engine::unregister_engine(application->paths, application->pool, id);
    });
  });
}

// The launch answers from its last step; no worker waits for the
// preparation or the process table meanwhile.
CommandReply engine_launch_command(CommandCall& call) {
  return with_deferred_operation(call, kStartEngineProcessLabel, [&]() -> CommandReply {
    // The index of the chosen word becomes the enum value directly, so the argument's choices must
    // stay in the order of core::engine::Tool.
    const auto tool = static_cast<core::engine::Tool>(call.args.choice("tool").index);
    core::engine::start_engine_tool(
        call.application->engines, call.args.integer("id"), tool, call.args.optional_path("project"), false,
        Environment::process(),
        [answer = call.answer](std::expected<core::engine::EngineProcess, core::EngineError> started) {
          // A failed start arrives as the error in started, and ZOQ_TRY makes it the reply;
          // otherwise the page gets the started process as JSON.
          answer.finish_with([&]() -> CommandReply {
            auto process = ZOQ_TRY(std::move(started));
            return nlohmann::ordered_json(std::move(process));
          });
        });
    return CommandReply::deferred();
  });
}

CommandReply engine_processes_command(CommandCall& call) {
  call.application->engines.snapshot(call.answer.workers(),
                                     [answer = call.answer](std::vector<core::engine::EngineProcess> entries) {
                                       // The entries come as a plain vector without an error to
                                       // unwrap, so an empty table is simply an empty list for the
                                       // page.
                                       answer.finish_with([&]() -> CommandReply { return json_array(entries); });
                                     });
  return CommandReply::deferred();
}

CommandReply engine_verify_command(CommandCall& call) {
  return with_deferred_operation(call, kVerifyEngineFilesLabel, [&]() -> CommandReply {
    // The audit reads every file of the tree: on the blocking pool.
    then_after_blocking(
        call.answer,
        [application = call.application, id = call.args.integer("id")] {
          return core::maintenance::verify_engine_installation(application->paths, application->pool, id);
        },
        [](auto outcome) -> CommandReply {
          // The error is converted by hand because it goes through
          // maintenance_error_to_command_error, which a plain ZOQ_TRY would skip. A completed
          // audit is answered as JSON whatever it found.
          auto verified = joined(std::move(outcome));
          if (!verified) return maintenance_error_to_command_error(std::move(verified).error());
          return nlohmann::ordered_json(*verified);
        });
    return CommandReply::deferred();
  });
}

}  // namespace zoq::desktop
