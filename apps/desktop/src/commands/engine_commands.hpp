// Bodies of the engine registry commands of the `main` module: discovery of
// builds under a picked directory, registration, the listing with a fresh
// inspection of every build, the verification of a managed installation, the default choice and unregistration; the
// start of a tool and the table of started tools.
#pragma once

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kRegisterEngineLabel = "Register engine";
inline constexpr std::string_view kChangeDefaultEngineLabel = "Change default engine";
inline constexpr std::string_view kUnregisterEngineLabel = "Unregister engine";
inline constexpr std::string_view kStartEngineProcessLabel = "Start engine process";
inline constexpr std::string_view kVerifyEngineFilesLabel = "Verify engine files";

CommandReply engine_discover_command(CommandCall& call);
CommandReply engine_register_command(CommandCall& call);
CommandReply engine_list_command(CommandCall& call);
CommandReply engine_default_command(CommandCall& call);
CommandReply engine_unregister_command(CommandCall& call);
// The operation covers the start only, not the tool's run.
CommandReply engine_launch_command(CommandCall& call);
CommandReply engine_processes_command(CommandCall& call);
// A managed installation audited against its journal; a failed audit is part
// of the answer, not an error.
CommandReply engine_verify_command(CommandCall& call);

}  // namespace zoq::desktop
