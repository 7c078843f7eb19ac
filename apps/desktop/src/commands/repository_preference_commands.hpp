// Bodies of the repository choice commands: the saved choice as stored, and
// saving a new choice once it has been opened and verified against its trust
// root (paths saved in canonical form, with the root's identity), or
// clearing it. The database write comes last, so a failure keeps the earlier
// choice. Neither opens a lifecycle operation.
#pragma once

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

CommandReply repository_preferences_command(CommandCall& call);
CommandReply set_repository_preferences_command(CommandCall& call);

}  // namespace zoq::desktop
