// The package store's maintenance from the page: pinning a package, the
// inspection and collection of what nothing keeps, and the offline check of
// one installed package. Each opens the store under the data directory and
// does all its file work in one closure on the blocking pool; none touches
// the network or the database beyond the project registry read.
#pragma once

#include <string_view>

#include "commands/command_frame.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kVerifyInstalledPackageLabel = "Verify installed package";

CommandReply pin_package_command(CommandCall& call);
CommandReply maintain_packages_command(CommandCall& call);
CommandReply verify_package_command(CommandCall& call);

}  // namespace zoq::desktop
