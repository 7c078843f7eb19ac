// Samples and templates: listing them for an engine build, bringing one into
// the package store, and making a project of one's own from an installed one.
// The page's reference library uses the saved repository (and lifecycle
// operations); the other two take a repository in the call and open none.
#pragma once

#include <string_view>

#include "commands/command_frame.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kInstallReferenceProjectLabel = "Install reference project";
inline constexpr std::string_view kCreateProjectLabel = "Create project";

CommandReply content_catalog_command(CommandCall& call);
CommandReply acquire_content_command(CommandCall& call);
CommandReply install_content_command(CommandCall& call);
CommandReply create_reference_project_command(CommandCall& call);
CommandReply create_from_content_command(CommandCall& call);

}  // namespace zoq::desktop
