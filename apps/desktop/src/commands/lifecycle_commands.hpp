// Bodies of the lifecycle, activation and cancellation commands.
#pragma once

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

CommandReply lifecycle_status_command(CommandCall& call);
CommandReply lifecycle_preferences_command(CommandCall& call);
// Needs a ready tray and an existing main window, checked in that order; otherwise it answers an
// error.
CommandReply lifecycle_hide_command(CommandCall& call);
CommandReply lifecycle_quit_command(CommandCall& call);
CommandReply distribution_cancel_command(CommandCall& call);
CommandReply activation_next_command(CommandCall& call);
// Takes the unsigned id of the request to acknowledge.
CommandReply activation_acknowledge_command(CommandCall& call);

}  // namespace zoq::desktop
