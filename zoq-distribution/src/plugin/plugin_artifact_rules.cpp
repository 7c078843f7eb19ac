/*
 * Turns the bytes of a plugin artifact into a record whose fields, dependencies, resources, files
 * and modules have been checked against each other. The inventory is entered once into a PathTrie,
 * and the module and mount checks then look their paths up in that same trie, so check_inventory
 * has to run before them. The first rule that fails ends the parse with its error.
 */
#include "zoq/distribution/plugin/plugin_artifact_rules.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/plugin_manifest_rules.hpp"
#include "zoq/distribution/release/ascii_fold.hpp"
#include "inventory_path_trie.hpp"

namespace zoq::distribution {
namespace {

using detail::PathTrie;
using detail::walk;

std::unexpected<DistributionError> fail(std::string_view message) {
  return std::unexpected(DistributionError::invalid(message));
}

// A path without a slash is its own first component, because substr up to npos takes all of it. A
// file and a directory with a reserved name are therefore both refused, in any ASCII case.
bool reserved_first_component(std::string_view path) {
  const std::string_view first = path.substr(0, path.find('/'));
  return ascii_equal_folded(first, ".zoq-launcher") || ascii_equal_folded(first, "zoqbuildmanifest.json") ||
         ascii_equal_folded(first, "zoqinstallation.json");
}

// Fills the trie while checking it: each entry marks its last node as a file and the nodes above
// it as directories. The trie must be fresh, since a file mark left by an earlier run would read
// as a duplicate.
std::expected<void, DistributionError> check_inventory(const PluginArtifact& artifact, PathTrie& trie) {
  struct Step {
    std::uint32_t node;
    std::size_t offset, length;
  };
  std::vector<Step> chain;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < artifact.inventory.size(); ++i) {
    const FileEntry& entry = artifact.inventory[i];
    const auto record = static_cast<std::uint32_t>(i);
    ZOQ_TRY(validate_relative_path(entry.path));
    total = ZOQ_TRY(add_package_size(total, entry.size));
    if (!is_lower_hex_of_length(entry.sha256, 64) || (entry.mode != 420 && entry.mode != 493)) {
      return fail("invalid inventory record");
    }
    chain.clear();
    // For "a/b/c" the chain ends up holding the nodes of a, b and c. The visitor never stops the
    // walk and a record is given, so no segment is skipped and the chain has at least one step
    // when back() is called.
    walk(trie, entry.path, record, [&](std::uint32_t node, std::size_t offset, std::size_t length, bool) {
      chain.push_back({node, offset, length});
      return true;
    });
    PathTrie::Node& file = trie.node(chain.back().node);
    // A file mark already present means an earlier entry has the same folded path, as with "bin/x"
    // and "BIN/x".
    if (reserved_first_component(entry.path) || file.file != PathTrie::none) {
      return fail("reserved path or overlapping file ownership");
    }
    file.file = record;
    // Ancestors from the top: each compares only its own segment.
    bool same = true;
    // The first entry to use a directory fixes its spelling, and later ones must repeat it byte
    // for byte: after "Data/a", the entry "data/b" fails at level 0. The offset also fits the
    // earlier path, because both agree up to there apart from case. The last step is left out, as
    // it is the file itself.
    for (std::size_t level = 0; same && level + 1 < chain.size(); ++level) {
      const auto& [id, offset, length] = chain[level];
      PathTrie::Node& directory = trie.node(id);
      if (directory.directory == PathTrie::none) {
        directory.directory = record;
      } else {
        same = std::string_view(artifact.inventory[directory.directory].path).substr(offset, length) ==
               std::string_view(entry.path).substr(offset, length);
      }
    }
    if (!same) return fail("case-colliding directory names");
  }
  // Waits until all entries are in, because "a" and "a/b" conflict in whichever order they are
  // listed.
  for (const auto& node : trie.nodes()) {
    if (node.file != PathTrie::none && node.directory != PathTrie::none) return fail("file/directory path conflict");
  }
  return {};
}

}  // namespace

std::expected<PluginArtifact, DistributionError> parse_plugin_artifact(std::string_view bytes) {
  PluginArtifact artifact = ZOQ_TRY(parse_bounded_plugin_artifact(bytes, plugin_artifact_size_limit));
  if (artifact.schema_version != 1) return fail("unsupported plugin schema version");
  ZOQ_TRY(validate_identifier(artifact.package));
  ZOQ_TRY(validate_identifier(artifact.artifact));
  ZOQ_TRY(validate_identifier(artifact.plugin_build));
  if (!is_lower_hex_of_length(artifact.source_revision, 40)) return fail("invalid plugin source revision");
  ZOQ_TRY(validate_identifier(artifact.native.engine_build));
  ZOQ_TRY(validate_identifier(artifact.native.abi));
  ZOQ_TRY(validate_target(artifact.plugin_manifest));
  ZOQ_TRY(validate_target(artifact.archive.target));
  // Compared without regard to case, so two targets that differ only in case count as one.
  if (ascii_equal_folded(artifact.plugin_manifest.path, artifact.archive.target.path)) {
    return fail("manifest and archive targets collide");
  }

  ZOQ_TRY(validate_unique_list(std::span<const PackageDependency>(artifact.dependencies), 0, 256));
  // Starting the set with the artifact's own package lets one insert catch both a repeated
  // dependency and a dependency on itself.
  std::set<std::string_view> packages{artifact.package};
  for (const auto& dependency : artifact.dependencies) {
    ZOQ_TRY(validate_identifier(dependency.package));
    ZOQ_TRY(validate_version_range(dependency.version));
    if (!packages.insert(dependency.package).second) return fail("duplicate or self package dependency");
  }
  ZOQ_TRY(validate_manifest_resources(artifact.resources));

  // The upper bound also keeps each index well below PathTrie::none, which marks an absent record.
  if (artifact.inventory.empty() || artifact.inventory.size() > 65536) return fail("invalid file inventory size");
  // The trie reads segments out of artifact.inventory by reference, so the inventory must not
  // change while the trie is in use.
  PathTrie trie(artifact.inventory);
  ZOQ_TRY(check_inventory(artifact, trie));

  ZOQ_TRY(validate_unique_list(std::span<const ModuleFile>(artifact.modules), 0, 256));
  std::set<std::string_view> module_ids;
  std::set<std::string_view> module_paths;
  for (const auto& module : artifact.modules) {
    ZOQ_TRY(validate_local_id(module.id));
    const std::string& path = module.path.unchecked_text();
    ZOQ_TRY(validate_relative_path(path));
    std::uint32_t last = PathTrie::none;
    // Passing none as the record makes this a pure lookup: a missing segment ends the walk, adds
    // no node and leaves last at none.
    walk(trie, path, PathTrie::none, [&](std::uint32_t node, std::size_t, std::size_t, bool is_last) {
      if (is_last) last = node;
      return true;
    });
    // The trie matches folded names, so the exact spelling is compared afterwards: a module at
    // "Bin/m" is not owned by the file "bin/m". A path that leads to a directory has no file index
    // and fails too.
    const bool owned = last != PathTrie::none && trie.node(last).file != PathTrie::none &&
                       artifact.inventory[trie.node(last).file].path == path;
    if (!module_ids.insert(module.id).second || !module_paths.insert(path).second || !owned) {
      return fail("duplicate module or module is missing from its owning artifact");
    }
  }
  for (const auto& mount : artifact.resources) {
    const std::string_view source = mount.source.unchecked_text();
    // Each segment of the source must be a directory in its recorded spelling. Directories exist
    // here only through the files below them, so "data/ui" needs an entry such as "data/ui/x".
    const bool owned = walk(trie, source, PathTrie::none, [&](std::uint32_t id, std::size_t offset, std::size_t length, bool) {
      const PathTrie::Node& node = trie.node(id);
      return node.directory != PathTrie::none &&
             std::string_view(artifact.inventory[node.directory].path).substr(offset, length) == source.substr(offset, length);
    });
    if (!owned) return fail("mount directory is missing from its owning artifact");
  }
  return artifact;
}

}  // namespace zoq::distribution
