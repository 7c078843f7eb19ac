/*
 * Chooses between two ways to open a named repository, by comparing the given pair with the saved
 * choice.
 */
#include "commands/repository_resolution.hpp"

#include "zoq/base/path_components.hpp"
#include "zoq/base/try.hpp"

namespace zoq::desktop {

bool names_saved_repository(const core::SavedRepository& saved, const core::RepositorySource& source,
                            const std::filesystem::path& trusted_root) {
  // Kinds are compared first because the rule for the location depends on them: a trailing slash
  // makes no difference to a local directory but makes two URLs differ.
  if (saved.source.kind != source.kind) return false;
  const bool same_place = source.kind == core::RepositorySource::Kind::Https
                              ? saved.source.location == source.location
                              : path_components_equal(std::string_view(saved.source.location), std::string_view(source.location));
  return same_place && path_components_equal(std::string_view(saved.trusted_root), std::string_view(trusted_root.native()));
}

std::expected<core::TrustedRepository, core::ProjectError> resolve_repository_for_command(
    const core::ApplicationState& state, const std::filesystem::path& trusted_root,
    const core::RepositorySource& source) {
  // A failed load ends the command. Treating it as no saved choice would skip the saved identity
  // check.
  const auto saved = ZOQ_TRY(core::load_repository_preferences(state));
  if (saved && names_saved_repository(*saved, source, trusted_root)) {
    // This opener works from the saved choice in the state, not from the arguments; the channel it
    // also returns is dropped.
    auto opened = ZOQ_TRY(core::require_trusted_repository(state, state.https_client));
    return std::move(opened.first);
  }
  return core::open_trusted_repository(state.paths, source, trusted_root, state.https_client);
}

}  // namespace zoq::desktop
