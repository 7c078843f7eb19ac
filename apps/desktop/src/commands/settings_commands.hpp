// Bodies of the settings, diagnostics and start-up snapshot commands: the
// page's theme and the application's own description. They run on the
// command pool, block it for one statement each and open no lifecycle
// operation; every failure is the storage error as a command error.
#pragma once

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

CommandReply get_settings_command(CommandCall& call);
CommandReply set_theme_command(CommandCall& call);
CommandReply diagnostics_command(CommandCall& call);
CommandReply startup_snapshot_command(CommandCall& call);

}  // namespace zoq::desktop
