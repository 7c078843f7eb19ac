// A project's plugin dependencies for one engine installation: where they
// stand (read only, no lock, no repository, may run during a preparation),
// and one requirement changed in two phases over the saved repository, the
// confirming call under its lifecycle operation. The change holds the
// project's prepare.lock for its whole run.
//
// Threading: each body runs on a command worker; file, signed-metadata and
// download work runs on the blocking pool, awaited in turn.
#pragma once

#include <string_view>

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kApplyProjectDependenciesLabel = "Apply project dependencies";

CommandReply project_dependencies_command(CommandCall& call);
CommandReply change_project_dependencies_command(CommandCall& call);

}  // namespace zoq::desktop
