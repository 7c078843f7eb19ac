// The Plugins view's commands: the signed plugin catalog of one registered
// installation, and a plugin version acquired through a reviewed plan.
#pragma once

#include "commands/command_frame.hpp"

namespace zoq::desktop {

CommandReply plugin_catalog_command(CommandCall& call);
CommandReply acquire_plugin_command(CommandCall& call);

}  // namespace zoq::desktop
