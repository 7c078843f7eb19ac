/*
 * Chooses which registered engine a project opens with. Candidates are put in a fixed order, then
 * tried by explicit id or by falling levels of fitness, and the require functions turn an empty
 * result into a ProjectError for the caller.
 */
#include "zoq/core/project/installation_selection.hpp"

#include <algorithm>

#include "zoq/core/project/engine_version.hpp"

namespace zoq::core::project {

using engine::RegisteredEngine;
using engine::Tool;

void sort_installation_candidates(std::vector<RegisteredEngine>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const RegisteredEngine& a, const RegisteredEngine& b) {
    // Default engines come first, then lower ids: 3, 5 and a default 7 become 7, 3, 5.
    if (a.is_default != b.is_default) return a.is_default;
    return a.id < b.id;
  });
}

bool build_offers_compatible_tool(const std::optional<engine::EngineBuild>& build, std::string_view project_version,
                                  Tool tool) {
  if (!build || !build->source_version) return false;
  if (std::find(build->tools.begin(), build->tools.end(), tool) == build->tools.end()) return false;
  // An Unknown result, from a version that does not parse, counts as not compatible.
  return engine_version_compatibility(project_version, *build->source_version) == VersionCompatibility::Compatible;
}

std::optional<RegisteredEngine> select_project_installation(std::vector<RegisteredEngine> candidates,
                                                            std::optional<std::int64_t> explicit_id,
                                                            std::string_view project_version) {
  sort_installation_candidates(candidates);
  // An explicit id is final: it skips the version and tool checks, and an id that is not found
  // does not fall back to another engine.
  if (explicit_id) {
    for (auto& c : candidates)
      if (c.id == *explicit_id) return std::move(c);
    return std::nullopt;
  }
  // The tool is the outer loop, so a compatible Editor late in the order still beats a compatible
  // Player at the front.
  for (Tool tool : {Tool::Editor, Tool::Player})
    for (auto& c : candidates)
      if (build_offers_compatible_tool(c.build, project_version, tool)) return std::move(c);
  // From here compatibility no longer counts: the first candidate with a build wins, and failing
  // that the front one, even without a build.
  for (auto& c : candidates)
    if (c.build) return std::move(c);
  if (candidates.empty()) return std::nullopt;
  return std::move(candidates.front());
}

std::expected<RegisteredEngine, ProjectError> require_registered_installation(std::optional<RegisteredEngine> candidate) {
  if (!candidate) return std::unexpected(ProjectError::invalid(kInstallationNotRegistered));
  return std::move(*candidate);
}

std::expected<RegisteredEngine, ProjectError> require_compatible_installation(std::optional<RegisteredEngine> candidate) {
  if (!candidate) return std::unexpected(ProjectError::invalid(kNoCompatibleInstallation));
  return std::move(*candidate);
}

std::expected<engine::EngineBuild, ProjectError> require_available_installation(std::optional<engine::EngineBuild> build) {
  if (!build) return std::unexpected(ProjectError::invalid(kInstallationUnavailable));
  return std::move(*build);
}

}  // namespace zoq::core::project
