// Bodies of the lifecycle, activation, cancellation and self-update commands.
#pragma once

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

CommandReply lifecycle_status_command(CommandCall& call);
CommandReply lifecycle_preferences_command(CommandCall& call);
CommandReply lifecycle_hide_command(CommandCall& call);
CommandReply lifecycle_quit_command(CommandCall& call);
CommandReply distribution_cancel_command(CommandCall& call);
CommandReply activation_next_command(CommandCall& call);
CommandReply activation_acknowledge_command(CommandCall& call);
CommandReply update_check_command(CommandCall& call);
CommandReply update_apply_command(CommandCall& call);

}  // namespace zoq::desktop
