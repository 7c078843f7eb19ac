// Body of `cache_policy`: sets or clears the archive cache's byte quota, or
// trims the cache down to a byte target, and answers the cache's usage after
// the change. The quota and the trim are independent: a quota below the
// usage deletes nothing, a trim leaves the quota as it is.
#pragma once

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kChangeArchiveCacheLabel = "Change archive cache";

CommandReply cache_policy_command(CommandCall& call);

}  // namespace zoq::desktop
