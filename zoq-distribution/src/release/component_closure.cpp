/*
 * Expands a selection of component ids into an ordered list that includes their dependencies. A
 * depth-first walk looks ids up in an index and shares its current path, finished ids and output
 * between calls.
 */
#include "zoq/distribution/release/component_closure.hpp"

#include <string>

#include "zoq/base/try.hpp"

namespace zoq::distribution {

// The index points into `components`, so that vector must outlive it unchanged, as must any
// closure made from it.
ComponentIndex index_components(const std::vector<Component>& components) {
  ComponentIndex index;
  index.reserve(components.size());
  // The first of repeated ids wins; validation refuses repeats anyway.
  for (const auto& component : components) index.emplace(component.id, &component);
  return index;
}

std::expected<void, DistributionError> add_component_with_dependencies(std::string_view id, const ComponentIndex& index,
                                                                       std::unordered_set<std::string_view>& path,
                                                                       std::unordered_set<std::string_view>& finished,
                                                                       std::vector<const Component*>& output) {
  // A component reached by two routes is listed once: if a and b both need c, the second visit
  // ends here.
  if (finished.contains(id)) return {};
  // An id still on the path has led back to itself, as the second a does in a, b, a.
  if (!path.insert(id).second) return std::unexpected(DistributionError::invalid("cyclic dependency: " + std::string(id)));
  const auto found = index.find(id);
  if (found == index.end()) return std::unexpected(DistributionError::invalid("unknown component: " + std::string(id)));
  const Component& component = *found->second;
  // Depth is bounded by the index size: the path set refuses any repeat.
  for (const auto& dependency : component.dependencies) {
    ZOQ_TRY(add_component_with_dependencies(dependency, index, path, finished, output));
  }
  // A failed walk leaves ids on the path, so its sets and output must not be reused.
  path.erase(id);
  finished.insert(component.id);
  // Adding after the loop puts dependencies first: if app needs net, the output has net before
  // app.
  output.push_back(&component);
  return {};
}

std::expected<std::vector<const Component*>, DistributionError> resolve_component_closure(
    const ComponentIndex& index, std::span<const std::string> selection) {
  if (selection.empty()) return std::unexpected(DistributionError::invalid("select at least one component"));
  std::unordered_set<std::string_view> path;
  std::unordered_set<std::string_view> finished;
  std::vector<const Component*> output;
  // The runtime component comes in whatever is selected, and an index without it fails here.
  ZOQ_TRY(add_component_with_dependencies("runtime", index, path, finished, output));
  for (const auto& id : selection) {
    if (!index.contains(id)) return std::unexpected(DistributionError::invalid("unknown component: " + id));
    ZOQ_TRY(add_component_with_dependencies(id, index, path, finished, output));
  }
  return output;
}

}  // namespace zoq::distribution
