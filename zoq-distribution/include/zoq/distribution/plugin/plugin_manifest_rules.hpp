// The rules a plugin manifest must satisfy before anything uses it: publisher
// ownership, descriptive texts, target lists, dependencies, capabilities,
// native modules with their host and dependency graph, resource mounts and
// the legacy bundle migration form. The first broken rule is the one
// reported, as an Invalid DistributionError with a fixed message.
//
// Pure functions; any thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/plugin/plugin_manifest.hpp"
#include "zoq/distribution/plugin/project_requirements.hpp"

namespace zoq::distribution {

// Reads `bytes` (at most 1 MiB) and applies every manifest rule in order.
std::expected<PluginManifest, DistributionError> parse_plugin_manifest(std::string_view bytes);

// Sizes, repeats, ranges, scopes and overlapping dependencies on one plugin;
// with `own_id`, a dependency on the plugin itself. Project requirements pass
// no own identifier.
std::expected<void, DistributionError> validate_manifest_dependencies(std::span<const PluginDependency> dependencies,
                                                                      std::optional<std::string_view> own_id);
// The modules: identifiers, native targets, hosts, their lists, mounts they
// name, and the required/optional module graph.
std::expected<void, DistributionError> validate_manifest_modules(const PluginManifest& manifest);
// Mount identifiers and package-relative sources, unique (sources folded).
std::expected<void, DistributionError> validate_manifest_resources(std::span<const ResourceMount> resources);
std::expected<void, DistributionError> validate_legacy_migration(const LegacyMigration& migration,
                                                                 std::span<const PluginModule> modules);

// 1 to `maximum` bytes: an ASCII letter of either case, then letters, digits
// or '_'. Names native build targets, engine modules, bundles and presets.
bool is_native_name(std::string_view text, std::size_t maximum);

}  // namespace zoq::distribution
