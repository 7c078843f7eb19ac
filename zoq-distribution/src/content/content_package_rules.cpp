/*
 * Decides whether a content descriptor is acceptable and whether an installed Engine can use it.
 * Parsing decodes the JSON under a size limit, checks the single fields and the component list,
 * and then files the inventory into a path trie to find entries that clash. The compatibility
 * check takes a parsed package and compares it with a build and its installed components. In both,
 * the first broken rule ends the work with an error, so nothing partly checked is returned.
 */
#include "zoq/distribution/content/content_package_rules.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "plugin/inventory_path_trie.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"
#include "zoq/distribution/plugin/version_range.hpp"
#include "zoq/distribution/release/ascii_fold.hpp"

namespace zoq::distribution {
namespace {

using detail::PathTrie;
using detail::walk;

std::unexpected<DistributionError> fail(std::string_view message) {
  return std::unexpected(DistributionError::invalid(message));
}

// Names a project directory keeps for the launcher and the engine.
bool reserved_content_path(std::string_view path) {
  static constexpr std::array<std::string_view, 5> first_components{".git", "output", "workspace", "assetcache",
                                                                    ".zoq-launcher"};
  static constexpr std::array<std::string_view, 3> whole_paths{"zoqinstallation.json", "zoqcontentpackage.json",
                                                               "pluginenvironment.json"};
  // Without a slash, find gives npos and the whole path is taken, so a plain file named "output"
  // is refused just like "output/a.txt".
  const std::string_view first = path.substr(0, path.find('/'));
  for (auto name : first_components)
    if (ascii_equal_folded(first, name)) return true;
  for (auto name : whole_paths)
    if (ascii_equal_folded(path, name)) return true;
  // The length test has to come first, because size() - 5 would wrap around for shorter paths.
  return path.size() >= 5 && ascii_equal_folded(path.substr(path.size() - 5), ".lock");
}

// Fills the trie in one pass, where each node keeps the index of the first entry that used it as a
// file or as a directory. A second pass over the nodes finds the clashes that do not depend on
// entry order.
std::expected<void, DistributionError> check_content_inventory(const std::vector<FileEntry>& inventory) {
  PathTrie trie(inventory);
  struct Step {
    std::uint32_t node;
    std::size_t offset, length;
  };
  std::vector<Step> chain;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < inventory.size(); ++i) {
    const FileEntry& entry = inventory[i];
    const auto record = static_cast<std::uint32_t>(i);
    ZOQ_TRY(validate_relative_path(entry.path));
    total = ZOQ_TRY(add_package_size(total, entry.size));
    chain.clear();
    walk(trie, entry.path, record, [&](std::uint32_t node, std::size_t offset, std::size_t length, bool) {
      chain.push_back({node, offset, length});
      return true;
    });
    // The last step of the chain is the file itself and the steps before it are its directories.
    PathTrie::Node& file = trie.node(chain.back().node);
    // Modes are compared in decimal: 420 is octal 0644 and 493 is octal 0755. A node that already
    // holds a file means that an earlier entry has the same path.
    if (reserved_content_path(entry.path) || !is_lower_hex_of_length(entry.sha256, 64) ||
        (entry.mode != 420 && entry.mode != 493) || file.file != PathTrie::none) {
      return fail("invalid content inventory path " + entry.path);
    }
    file.file = record;
    // Ancestors from the top: each compares only its own segment, the ones
    // above it having matched already.
    for (std::size_t level = 0; level + 1 < chain.size(); ++level) {
      const auto& [id, offset, length] = chain[level];
      PathTrie::Node& directory = trie.node(id);
      // The first entry below a directory fixes its spelling. After "Data/a", the entry "data/b"
      // reaches the same node and is refused, because its segment at offset 0, length 4 reads
      // "data" and not "Data".
      if (directory.directory == PathTrie::none) {
        directory.directory = record;
      } else if (std::string_view(inventory[directory.directory].path).substr(offset, length) !=
                 std::string_view(entry.path).substr(offset, length)) {
        return fail("case-colliding content directories");
      }
    }
  }
  bool project_manifest = false;
  for (const auto& node : trie.nodes()) {
    // This has to wait until all entries are filed: "a" and "a/b" clash in either order, and the
    // first of them alone looks fine.
    if (node.file != PathTrie::none && node.directory != PathTrie::none) {
      return fail("content package needs a root project manifest and unique file paths");
    }
    // The stored path is compared exactly, so the manifest must have this very spelling and lie at
    // the top level.
    if (node.parent == PathTrie::root && node.file != PathTrie::none && inventory[node.file].path == "zoqProject") {
      project_manifest = true;
    }
  }
  if (!project_manifest) return fail("content package needs a root project manifest and unique file paths");
  return {};
}

}  // namespace

std::expected<ContentPackage, DistributionError> parse_content_package(std::string_view bytes) {
  ContentPackage package = ZOQ_TRY(read_bounded_record<ContentPackage>(bytes, content_package_size_limit));
  // The counts are limited before the loops below run. The duplicate search compares each
  // component with all those before it, so its cost grows with the square of the count.
  if (package.schema_version != 1 || package.required_components.size() > content_component_limit ||
      package.inventory.empty() || package.inventory.size() > content_inventory_limit) {
    return fail("invalid content schema version or inventory size");
  }
  ZOQ_TRY(validate_descriptive_string(package.name, 160));
  ZOQ_TRY(validate_version_range(package.engine_api));
  ZOQ_TRY(validate_target(package.archive.target));
  for (std::size_t i = 0; i < package.required_components.size(); ++i) {
    const std::string& component = package.required_components[i];
    ZOQ_TRY(validate_identifier(component));
    // Only the items before i are searched, so a component cannot match itself. For {runtime, x,
    // runtime} the search at i = 2 stops at position 0, which is not 2, and the package is
    // refused.
    if (std::find(package.required_components.begin(), package.required_components.begin() + i, component) !=
        package.required_components.begin() + i) {
      return fail("duplicate content component requirement");
    }
  }
  if (std::ranges::find(package.required_components, "runtime") == package.required_components.end()) {
    return fail("content package must require the Engine runtime");
  }
  ZOQ_TRY(check_content_inventory(package.inventory));
  return package;
}

// Installed components beyond the required ones do no harm; only a missing one is an error, and
// the first one missing is named.
std::expected<void, DistributionError> check_content_engine_compatibility(
    const ContentPackage& package, const BuildManifest& build, std::span<const std::string> installed_components) {
  const PluginVersion version = ZOQ_TRY(parse_plugin_version(build.version));
  if (!version_range_contains(package.engine_api, version)) {
    return fail("content package does not support this Engine version");
  }
  for (const auto& component : package.required_components) {
    if (std::ranges::find(installed_components, component) == installed_components.end()) {
      return fail("content package needs Engine component " + component);
    }
  }
  return {};
}

}  // namespace zoq::distribution
