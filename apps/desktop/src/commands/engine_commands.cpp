#include "commands/engine_commands.hpp"

#include "commands/command_frame.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/engine/engine_registration.hpp"
#include "zoq/core/engine/engine_registry.hpp"

namespace zoq::desktop {

CommandReply engine_discover_command(CommandCall& call) {
  return json_array(ZOQ_TRY(core::engine::discover_engines(call.args.path("path"))));
}

CommandReply engine_register_command(CommandCall& call) {
  return with_operation(call, kRegisterEngineLabel, [&]() -> CommandReply {
    ZOQ_TRY(core::engine::register_engine(call.application->paths, call.application->pool, call.args.path("path")));
    return CommandReply::null();
  });
}

CommandReply engine_list_command(CommandCall& call) {
  return json_array(ZOQ_TRY(core::engine::list_engines(call.application->pool).get()));
}

CommandReply engine_default_command(CommandCall& call) {
  return with_operation(call, kChangeDefaultEngineLabel, [&]() -> CommandReply {
    ZOQ_TRY(core::engine::set_default_engine(call.application->pool, call.args.integer("id")));
    return CommandReply::null();
  });
}

CommandReply engine_unregister_command(CommandCall& call) {
  return with_operation(call, kUnregisterEngineLabel, [&]() -> CommandReply {
    ZOQ_TRY(core::engine::unregister_engine(call.application->paths, call.application->pool, call.args.integer("id")));
    return CommandReply::null();
  });
}

}  // namespace zoq::desktop
