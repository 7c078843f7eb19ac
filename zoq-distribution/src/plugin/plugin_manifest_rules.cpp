/*
 * Turns the bytes of a plugin manifest into a checked record. parse_plugin_manifest goes through
 * the single fields and lists first, then the module graph, and last the optional legacy
 * migration, which refers to those modules. The dependency and resource checks are also called for
 * project requirements and plugin artifacts, so a change to them affects those records as well.
 * Lists are bounded in size before their items are examined, and the first failure ends the parse.
 */
#include "zoq/distribution/plugin/plugin_manifest_rules.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/release/ascii_fold.hpp"

namespace zoq::distribution {
namespace {

std::unexpected<DistributionError> fail(std::string_view message) {
  return std::unexpected(DistributionError::invalid(message));
}

std::expected<void, DistributionError> native_name(std::string_view text, std::size_t maximum) {
  if (!is_native_name(text, maximum)) return fail("invalid native target: " + std::string(text));
  return {};
}

template <class T>
std::expected<void, DistributionError> unique(const std::vector<T>& items, std::size_t minimum, std::size_t maximum) {
  return validate_unique_list(std::span<const T>(items), minimum, maximum);
}

// The character limit applies to each item on its own, not to the list as a whole.
std::expected<void, DistributionError> texts(const std::vector<std::string>& items, std::size_t maximum_items,
                                             std::size_t maximum_characters) {
  ZOQ_TRY(unique(items, 0, maximum_items));
  for (const auto& item : items) ZOQ_TRY(validate_descriptive_text(item, maximum_characters));
  return {};
}

std::expected<void, DistributionError> native_names(const std::vector<std::string>& items, std::size_t maximum) {
  ZOQ_TRY(unique(items, 0, 256));
  for (const auto& item : items) ZOQ_TRY(native_name(item, maximum));
  return {};
}

// Gives false when either list is empty. The nested search is quadratic, which suits the short
// host and platform lists it is used on.
template <class T>
bool shares_any(const std::vector<T>& a, const std::vector<T>& b) {
  return std::any_of(a.begin(), a.end(), [&](const T& x) { return std::find(b.begin(), b.end(), x) != b.end(); });
}

// Disjoint only when both name hosts and share none, or both name platforms
// and share none; an absent scope or list stands for all.
bool disjoint(const PluginDependency& a, const PluginDependency& b) {
  if (!a.scope || !b.scope) return false;
  if (a.scope->hosts && b.scope->hosts && !shares_any(*a.scope->hosts, *b.scope->hosts)) return true;
  // One separate axis is enough: entries that share a host but name different platforms can never
  // apply together.
  return a.scope->platforms && b.scope->platforms && !shares_any(*a.scope->platforms, *b.scope->platforms);
}

bool contains(const std::vector<PluginHost>& hosts, PluginHost host) {
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

}  // namespace

// Accepts "Editor_2" but refuses "2Editor" and "my-lib". The test for empty text has to come
// first, because the search starts one past the beginning.
bool is_native_name(std::string_view text, std::size_t maximum) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || text.size() > maximum || !letter(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

// The same plugin may be listed more than once as long as the scopes keep the entries apart, for
// instance with different version ranges on different platforms. An entry without a scope applies
// everywhere and so clashes with any other entry for that plugin.
std::expected<void, DistributionError> validate_manifest_dependencies(std::span<const PluginDependency> dependencies,
                                                                      std::optional<std::string_view> own_id) {
  ZOQ_TRY(validate_unique_list(dependencies, 0, 256));
  for (std::size_t i = 0; i < dependencies.size(); ++i) {
    const PluginDependency& dependency = dependencies[i];
    if (own_id && dependency.plugin == *own_id) return fail("plugin depends on itself");
    ZOQ_TRY(validate_version_range(dependency.version));
    // A list that is present must name something. An empty one would share nothing with any other
    // and so count as disjoint from it, whereas an absent list stands for all.
    if (dependency.scope && dependency.scope->hosts) ZOQ_TRY(unique(*dependency.scope->hosts, 1, 6));
    if (dependency.scope && dependency.scope->platforms) ZOQ_TRY(unique(*dependency.scope->platforms, 1, 3));
    // Looking only at earlier entries covers each pair once, and disjoint gives the same answer in
    // either order.
    for (std::size_t j = 0; j < i; ++j) {
      if (dependencies[j].plugin == dependency.plugin && !disjoint(dependencies[j], dependency)) {
        return fail("overlapping dependencies on " + dependency.plugin);
      }
    }
  }
  return {};
}

// Ids are compared exactly and sources without regard to case. Only equal sources clash, so "data"
// and "data/ui" may both be mounted.
std::expected<void, DistributionError> validate_manifest_resources(std::span<const ResourceMount> resources) {
  ZOQ_TRY(validate_unique_list(resources, 0, 256));
  std::set<std::string_view> ids;
  std::set<std::string> sources;
  for (const auto& mount : resources) {
    ZOQ_TRY(validate_local_id(mount.id));
    ZOQ_TRY(validate_relative_path(mount.source.unchecked_text()));
    if (!ids.insert(mount.id).second || !sources.insert(ascii_lower(mount.source.unchecked_text())).second) {
      return fail("duplicate resource mount or source");
    }
  }
  return {};
}

// Works in two passes, because a module may depend on one listed after it: the first indexes and
// checks the modules singly, the second resolves their dependencies and builds the graph.
std::expected<void, DistributionError> validate_manifest_modules(const PluginManifest& manifest) {
  const auto& modules = manifest.modules;
  ZOQ_TRY(unique(modules, 1, 256));
  std::set<std::string_view> mounts;
  for (const auto& mount : manifest.resources) mounts.insert(mount.id);
  // Keeps views and pointers into manifest.modules, so that vector must not be changed while the
  // map is in use.
  std::map<std::string_view, const PluginModule*> by_id;
  std::set<std::string> targets;
  for (const auto& module : modules) {
    ZOQ_TRY(validate_local_id(module.id));
    ZOQ_TRY(native_name(module.build_target, 128));
    // Build targets are compared without regard to case, so "Grid" and "grid" count as the same
    // target even under different module ids.
    if (!by_id.emplace(module.id, &module).second || !targets.insert(ascii_lower(module.build_target)).second) {
      return fail("duplicate native module or target");
    }
    ZOQ_TRY(unique(module.hosts, 1, 6));
    ZOQ_TRY(unique(module.requires_, 0, 256));
    ZOQ_TRY(unique(module.optional, 0, 256));
    ZOQ_TRY(unique(module.engine_modules, 0, 256));
    ZOQ_TRY(unique(module.resources, 0, 256));
    for (const auto& name : module.engine_modules) ZOQ_TRY(native_name(name, 128));
    for (const auto& mount : module.resources) {
      if (!mounts.contains(mount)) return fail("unknown module resource mount");
    }
  }
  // Ascending identifier order, requires before optional.
  std::map<std::string, std::vector<std::string>> graph;
  for (const auto& [id, module] : by_id) {
    // Shared by both calls of walk below, so a module named as required and again as optional is
    // caught as a duplicate.
    std::set<std::string_view> named;
    auto walk = [&](const std::vector<std::string>& names, bool required) -> std::expected<void, DistributionError> {
      for (const auto& name : names) {
        auto found = by_id.find(name);
        if (found == by_id.end()) return fail("unknown module dependency");
        if (!named.insert(name).second) return fail("duplicate required/optional module dependency");
        const auto& theirs = found->second->hosts;
        // A required module must support every host of the module that needs it, while an optional
        // one needs only a host in common. A module for runtime and editor may thus have an
        // editor-only module as optional but not as required.
        const bool fits = required ? std::all_of(module->hosts.begin(), module->hosts.end(),
                                                 [&](PluginHost h) { return contains(theirs, h); })
                                   : shares_any(module->hosts, theirs);
        if (!fits) return fail("module dependency has incompatible hosts");
      }
      return {};
    };
    ZOQ_TRY(walk(module->requires_, true));
    ZOQ_TRY(walk(module->optional, false));
    auto& edges = graph[std::string(id)];
    // Optional dependencies become edges too, so a cycle that runs through an optional link is
    // refused like any other.
    edges = module->requires_;
    edges.insert(edges.end(), module->optional.begin(), module->optional.end());
  }
  // The names are known to exist by now, but a module that names itself passes the host test above
  // and is only refused here.
  return validate_dependency_graph(graph);
}

// Expects modules that have passed validate_manifest_modules, whose unique ids make the first
// match in the search below the only one.
std::expected<void, DistributionError> validate_legacy_migration(const LegacyMigration& migration,
                                                                 std::span<const PluginModule> modules) {
  ZOQ_TRY(native_name(migration.bundle, 64));
  ZOQ_TRY(native_names(migration.required_bundles, 64));
  ZOQ_TRY(native_names(migration.presets, 64));
  ZOQ_TRY(native_names(migration.editor_preload, 128));
  ZOQ_TRY(unique(migration.direct_link_files, 0, 256));
  for (const auto& file : migration.direct_link_files) ZOQ_TRY(validate_relative_path(file.unchecked_text()));
  ZOQ_TRY(unique(migration.explicit_hosts, 1, 256));
  std::set<std::string_view> seen;
  for (const auto& legacy : migration.explicit_hosts) {
    auto module = std::find_if(modules.begin(), modules.end(), [&](const PluginModule& m) { return m.id == legacy.module; });
    if (module == modules.end()) return fail("unknown legacy migration module");
    if (!seen.insert(legacy.module).second) return fail("duplicate legacy migration module");
    // Three is the most that can pass, since only three distinct hosts are admitted below.
    ZOQ_TRY(unique(legacy.hosts, 1, 3));
    for (PluginHost host : legacy.hosts) {
      const bool legacy_host = host == PluginHost::runtime || host == PluginHost::editor || host == PluginHost::editor_engine;
      // A legacy entry can only narrow the hosts its module already declares; it cannot add one.
      if (!legacy_host || !contains(module->hosts, host)) return fail("invalid legacy migration host");
    }
  }
  return {};
}

std::expected<PluginManifest, DistributionError> parse_plugin_manifest(std::string_view bytes) {
  PluginManifest manifest = ZOQ_TRY(parse_bounded_plugin_manifest(bytes, plugin_manifest_size_limit));
  if (manifest.schema_version != 1) return fail("unsupported plugin schema version");
  // The publisher must equal everything before the last dot. With publisher "org.sample", the id
  // "org.sample.grid" passes, but "org.sample.ui.grid" fails because its prefix is
  // "org.sample.ui". An id without a dot gives npos, so the whole id is compared.
  const std::size_t last_point = manifest.id.rfind('.');
  if (!is_valid_dotted_identifier(manifest.publisher, publisher_namespace_segments) ||
      std::string_view(manifest.id).substr(0, last_point) != manifest.publisher) {
    return fail("plugin identifier must be owned by the declared publisher namespace");
  }
  ZOQ_TRY(validate_descriptive_text(manifest.display_name, 128));
  ZOQ_TRY(validate_descriptive_text(manifest.description, 4096));
  ZOQ_TRY(validate_local_id(manifest.category));
  ZOQ_TRY(validate_descriptive_text(manifest.license, 256));
  ZOQ_TRY(validate_version_range(manifest.engine_api));
  ZOQ_TRY(unique(manifest.platforms, 1, 3));
  ZOQ_TRY(unique(manifest.architectures, 1, 2));
  // Passing the manifest's own id turns on the test for a plugin that depends on itself.
  ZOQ_TRY(validate_manifest_dependencies(manifest.dependencies, std::string_view(manifest.id)));
  ZOQ_TRY(validate_manifest_resources(manifest.resources));
  ZOQ_TRY(texts(manifest.documentation, 32, 1024));
  ZOQ_TRY(unique(manifest.sdk_components, 0, 32));
  for (const auto& component : manifest.sdk_components) ZOQ_TRY(validate_identifier(component));
  ZOQ_TRY(texts(manifest.system_dependencies, 64, 128));
  ZOQ_TRY(unique(manifest.capabilities, 0, 256));
  // Entries that differ in other fields but repeat an id are caught here, as the set looks at the
  // id alone.
  std::set<std::string_view> capability_ids;
  for (const auto& capability : manifest.capabilities) {
    if (!is_valid_dotted_identifier(capability.id, capability_identifier_segments) ||
        !capability_ids.insert(capability.id).second) {
      return fail("invalid or duplicate capability");
    }
  }
  // Must come before the migration check, which looks modules up by id and relies on their hosts.
  ZOQ_TRY(validate_manifest_modules(manifest));
  if (manifest.migration) ZOQ_TRY(validate_legacy_migration(*manifest.migration, manifest.modules));
  return manifest;
}

}  // namespace zoq::distribution
