// Bodies of the read-only release commands over an explicitly named
// repository: the verified catalog of a channel, one verified release with
// the digest its manifest is signed under, and the installation plan of a
// component selection once that digest still matches the one the page
// reviewed. Each opens and reads on the blocking pool and drops the
// repository (and the root's provider.lock) as soon as its signed reads are
// done, before the answer is written. None opens a lifecycle operation.
#pragma once

#include <expected>

#include "commands/dispatcher.hpp"
#include "zoq/core/repository/repository_access.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kReleaseIdentityChangedText = "Release identity changed; reload the catalog";

CommandReply distribution_catalog_command(CommandCall& call);
CommandReply distribution_release_command(CommandCall& call);
CommandReply distribution_plan_command(CommandCall& call);

}  // namespace zoq::desktop
