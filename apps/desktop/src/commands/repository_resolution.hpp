// The one way a command that names a repository explicitly opens it. Only the
// pair that names the saved repository and its saved trust root is held to
// the saved root identity; any other pair opens with the values passed. Local
// directories and trust root paths name the same place when their components
// are equal (separators doubled or trailing do not count, letter case does);
// HTTPS URLs only when they are equal byte for byte.
//
// Threading: blocks (database, files, network); the opened repository holds
// its trust root's provider.lock until it is dropped.
#pragma once

#include <expected>
#include <filesystem>

#include "zoq/core/application_state.hpp"
#include "zoq/core/project_error.hpp"
#include "zoq/core/repository/repository_access.hpp"

namespace zoq::desktop {

// Whether `source` with `trusted_root` names the saved choice.
bool names_saved_repository(const core::SavedRepository& saved, const core::RepositorySource& source,
                            const std::filesystem::path& trusted_root);

std::expected<core::TrustedRepository, core::ProjectError> resolve_repository_for_command(
    const core::ApplicationState& state, const std::filesystem::path& trusted_root,
    const core::RepositorySource& source);

}  // namespace zoq::desktop
