// Choosing the registered installation a project is opened with, or whose
// build its dependency state is computed for: candidates sorted stably with
// the default first, then by ascending registry id, and judged by the
// engine-version compatibility rule. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "zoq/core/engine/engine_registry.hpp"
#include "zoq/core/engine/tool.hpp"
#include "zoq/core/module_errors.hpp"

namespace zoq::core::project {

inline constexpr const char* kInstallationNotRegistered = "Selected installation is not registered";
inline constexpr const char* kNoCompatibleInstallation =
    "No compatible build with known source version; explicitly select an installation to use an unknown version";
inline constexpr const char* kInstallationUnavailable = "Selected installation is unavailable";

// Default first, then ascending id; equal entries keep their order.
void sort_installation_candidates(std::vector<engine::RegisteredEngine>& candidates);

// An explicit id picks its candidate (known build or not); otherwise an
// editor pass, then a player pass, over compatible builds of known version;
// then the first known build; then the first candidate. None only for an
// empty list or an unregistered explicit id.
std::optional<engine::RegisteredEngine> select_project_installation(std::vector<engine::RegisteredEngine> candidates,
                                                                    std::optional<std::int64_t> explicit_id,
                                                                    std::string_view project_version);

bool build_offers_compatible_tool(const std::optional<engine::EngineBuild>& build, std::string_view project_version,
                                  engine::Tool tool);

std::expected<engine::RegisteredEngine, ProjectError> require_registered_installation(
    std::optional<engine::RegisteredEngine> candidate);
std::expected<engine::RegisteredEngine, ProjectError> require_compatible_installation(
    std::optional<engine::RegisteredEngine> candidate);
std::expected<engine::EngineBuild, ProjectError> require_available_installation(
    std::optional<engine::EngineBuild> build);

}  // namespace zoq::core::project
