// Bodies of the project registry commands of the `main` module: the list with
// every manifest read again, discovery under a picked directory, and the five
// registration changes (import, relocate, pin, favourite, forget), which
// answer null.
#pragma once

#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "zoq/core/project/project_discovery.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kImportProjectLabel = "Import project";
inline constexpr std::string_view kRelocateProjectLabel = "Relocate project";
inline constexpr std::string_view kChangeProjectAssociationLabel = "Change project association";
inline constexpr std::string_view kUpdateProjectFavoriteLabel = "Update project favorite";
inline constexpr std::string_view kForgetProjectLabel = "Forget project";
inline constexpr std::string_view kStartProjectCreationLabel = "Start project creation";
inline constexpr std::string_view kStartProjectLabel = "Start project";

CommandReply project_list_command(CommandCall& call);
CommandReply project_discover_command(CommandCall& call);
CommandReply project_import_command(CommandCall& call);
CommandReply project_relocate_command(CommandCall& call);
CommandReply project_pin_command(CommandCall& call);
CommandReply project_favorite_command(CommandCall& call);
CommandReply project_forget_command(CommandCall& call);
CommandReply project_create_command(CommandCall& call);
CommandReply project_open_command(CommandCall& call);

// {"projects":[summaries],"diagnostics":[texts]}. A diagnostic naming a path
// that is not UTF-8 is written with U+FFFD in place of the bad bytes, so one
// odd directory name never costs the whole walk its answer.
std::string project_discovery_to_json(const core::project::ProjectDiscovery& discovery);

}  // namespace zoq::desktop
