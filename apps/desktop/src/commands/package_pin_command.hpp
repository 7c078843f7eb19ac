// Pinning a stored package so that maintenance keeps it.
#pragma once

#include "commands/command_frame.hpp"

namespace zoq::desktop {

CommandReply pin_package_command(CommandCall& call);

}  // namespace zoq::desktop
