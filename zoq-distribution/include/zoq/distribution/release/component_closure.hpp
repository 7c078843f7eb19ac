// The component closure of a release selection: "runtime" and its needs
// first, then each selected component after whatever it needs, each once.
//
// Used by release validation and installation planning. The index borrows the
// manifest's components; nothing outlives the call. Pure functions; any thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/release/release_manifest.hpp"

namespace zoq::distribution {

// Component id (exact bytes) to component.
using ComponentIndex = std::unordered_map<std::string_view, const Component*>;

ComponentIndex index_components(const std::vector<Component>& components);

// The post-order closure of `selection`, or Invalid "select at least one
// component", "unknown component: <id>" or "cyclic dependency: <id>".
std::expected<std::vector<const Component*>, DistributionError> resolve_component_closure(
    const ComponentIndex& index, std::span<const std::string> selection);

// Adds `id` after its dependencies, unless already finished.
std::expected<void, DistributionError> add_component_with_dependencies(std::string_view id, const ComponentIndex& index,
                                                                       std::unordered_set<std::string_view>& path,
                                                                       std::unordered_set<std::string_view>& finished,
                                                                       std::vector<const Component*>& output);

}  // namespace zoq::distribution
