// The application's 68 commands: name, module, run mode, injected states and
// payload arguments, fixed at build time and registered once at start-up.
//
// The argument types named here that other modules own (Theme, Tool,
// PackageOperation, ContentKind, Channel, RemovalAction and the records) are
// read by the argument reader into their wire form; each body converts to its
// module's type. A command whose body is not yet part of the build answers
// {code "internal", message "The command `{}` is not available in this build
// yet"} after its arguments were read, and logs nothing.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

inline constexpr std::size_t kCommandCount = 68;

std::span<const CommandSpec> command_table();

// Enumerations read by the table, in declaration order.
extern const EnumSpec kThemeSpec;
extern const EnumSpec kToolSpec;
extern const EnumSpec kPackageOperationSpec;
extern const EnumSpec kContentKindSpec;
extern const EnumSpec kChannelSpec;
extern const EnumSpec kRemovalActionSpec;

// The reply of a command whose body is not yet built.
CommandReply command_not_built(CommandCall& call);
std::string command_not_built_text(std::string_view name);

// The constant answer of `update_status` in a build without an update
// endpoint and key.
CommandReply update_status_inline(CommandCall& call);

}  // namespace zoq::desktop
