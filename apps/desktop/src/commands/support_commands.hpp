// Bodies of the support commands: the report for display, and its export
// into a folder the user picks with the native folder dialog.
#pragma once

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

inline constexpr const char* kSupportFolderTitle = "Select support report destination";

CommandReply support_report_command(CommandCall& call);
CommandReply support_export_command(CommandCall& call);

}  // namespace zoq::desktop
