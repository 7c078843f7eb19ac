// Bodies of the self-update commands: check the publisher for a newer
// launcher, and download, verify and hand off the pending one.
#pragma once

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

inline constexpr const char* kPublisherCheckFailed = "Publisher update check failed";
inline constexpr const char* kPublisherDownloadFailed = "Publisher download failed";

CommandReply update_check_command(CommandCall& call);
CommandReply update_apply_command(CommandCall& call);

}  // namespace zoq::desktop
