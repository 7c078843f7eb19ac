// Making a project's locked plugin packages ready for one engine
// installation: from the saved repository or offline
// (`prepare_project_dependencies`), from an explicitly named repository or
// offline (`project_packages`), or from local plugin directories named by an
// environment index (`prepare_explicit_environment`). Each runs under its
// lifecycle operation and holds the project's prepare.lock for its whole run,
// so two operations on one project never interleave.
//
// Threading: each body runs on a command worker; the package work runs on the
// blocking pool.
#pragma once

#include <string_view>

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kPrepareProjectDependenciesLabel = "Prepare project dependencies";
inline constexpr std::string_view kPrepareProjectPackagesLabel = "Prepare project packages";
inline constexpr std::string_view kPrepareExplicitEnvironmentLabel = "Prepare explicit local plugin environment";
inline constexpr std::string_view kProvideBothRepositoryText =
    "Provide both the package repository and its provisioned trust root";

CommandReply prepare_project_dependencies_command(CommandCall& call);
CommandReply project_packages_command(CommandCall& call);
CommandReply prepare_explicit_environment_command(CommandCall& call);

}  // namespace zoq::desktop
