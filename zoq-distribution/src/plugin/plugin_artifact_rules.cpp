#include "zoq/distribution/plugin/plugin_artifact_rules.hpp"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/plugin_manifest_rules.hpp"
#include "zoq/distribution/release/ascii_fold.hpp"

namespace zoq::distribution {
namespace {

std::unexpected<DistributionError> fail(std::string_view message) {
  return std::unexpected(DistributionError::invalid(message));
}

// The inventory's files and directories as a trie of folded segments. A node
// stands for one folded path; it remembers the spelling under which it was
// first entered as a directory (one segment: its parent already matched) and
// the inventory record it is a file of. Keys borrow an arena of folded
// segments reserved up front, so they never move.
class PathTrie {
 public:
  static constexpr std::uint32_t none = UINT32_MAX;
  static constexpr std::uint32_t root = 0;

  struct Node {
    std::string_view directory_spelling;  // empty until entered as a directory
    std::uint32_t file = none;            // inventory index
  };

  explicit PathTrie(std::size_t path_bytes) {
    arena_.reserve(path_bytes);
    nodes_.push_back({});
  }

  // The node of `folded_segment` below `parent`, created when `create`.
  std::uint32_t child(std::uint32_t parent, std::string_view folded_segment, bool create) {
    auto found = children_.find(Key{parent, folded_segment});
    if (found != children_.end()) return found->second;
    if (!create) return none;
    const std::size_t start = arena_.size();
    arena_.append(folded_segment);
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({});
    children_.emplace(Key{parent, std::string_view(arena_).substr(start, folded_segment.size())}, id);
    return id;
  }

  Node& node(std::uint32_t id) { return nodes_[id]; }
  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  struct Key {
    std::uint32_t parent;
    std::string_view segment;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<std::string_view>{}(key.segment) * 31 + key.parent;
    }
  };

  std::string arena_;
  std::vector<Node> nodes_;
  std::unordered_map<Key, std::uint32_t, KeyHash> children_;
};

// Calls `visit(node, segment as written, is_last)` for each segment of a
// path that passed the relative path rule, walking the trie by folded
// segments; stops with false when `visit` returns false or a node is missing.
template <class Visit>
bool walk(PathTrie& trie, std::string_view path, std::string& folded, bool create, Visit&& visit) {
  folded = ascii_lower(path);
  std::uint32_t node = PathTrie::root;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::size_t length = (end == std::string_view::npos ? path.size() : end) - start;
    node = trie.child(node, std::string_view(folded).substr(start, length), create);
    if (node == PathTrie::none) return false;
    if (!visit(node, path.substr(start, length), end == std::string_view::npos)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool reserved_first_component(std::string_view folded_path) {
  const std::string_view first = folded_path.substr(0, folded_path.find('/'));
  return first == ".zoq-launcher" || first == "zoqbuildmanifest.json" || first == "zoqinstallation.json";
}

std::expected<void, DistributionError> check_inventory(const PluginArtifact& artifact, PathTrie& trie) {
  std::uint64_t total = 0;
  std::string folded;
  std::vector<std::uint32_t> chain;
  for (std::size_t i = 0; i < artifact.inventory.size(); ++i) {
    const FileEntry& entry = artifact.inventory[i];
    ZOQ_TRY(validate_relative_path(entry.path));
    total = ZOQ_TRY(add_package_size(total, entry.size));
    if (!is_lower_hex_of_length(entry.sha256, 64) || (entry.mode != 420 && entry.mode != 493)) {
      return fail("invalid inventory record");
    }
    chain.clear();
    walk(trie, entry.path, folded, true, [&](std::uint32_t node, std::string_view, bool) {
      chain.push_back(node);
      return true;
    });
    PathTrie::Node& file = trie.node(chain.back());
    if (reserved_first_component(folded) || file.file != PathTrie::none) {
      return fail("reserved path or overlapping file ownership");
    }
    file.file = static_cast<std::uint32_t>(i);
    // Ancestors left to right: a parent that matched its first spelling leaves
    // only the last segment to compare.
    std::size_t start = 0;
    for (std::size_t level = 0; level + 1 < chain.size(); ++level) {
      const std::size_t end = entry.path.find('/', start);
      const std::string_view segment = std::string_view(entry.path).substr(start, end - start);
      PathTrie::Node& directory = trie.node(chain[level]);
      if (directory.directory_spelling.empty()) {
        directory.directory_spelling = segment;
      } else if (directory.directory_spelling != segment) {
        return fail("case-colliding directory names");
      }
      start = end + 1;
    }
  }
  for (const auto& node : trie.nodes()) {
    if (node.file != PathTrie::none && !node.directory_spelling.empty()) return fail("file/directory path conflict");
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
  if (ascii_equal_folded(artifact.plugin_manifest.path, artifact.archive.target.path)) {
    return fail("manifest and archive targets collide");
  }

  ZOQ_TRY(validate_unique_list(std::span<const PackageDependency>(artifact.dependencies), 0, 256));
  std::set<std::string_view> packages{artifact.package};
  for (const auto& dependency : artifact.dependencies) {
    ZOQ_TRY(validate_identifier(dependency.package));
    ZOQ_TRY(validate_version_range(dependency.version));
    if (!packages.insert(dependency.package).second) return fail("duplicate or self package dependency");
  }
  ZOQ_TRY(validate_manifest_resources(artifact.resources));

  if (artifact.inventory.empty() || artifact.inventory.size() > 65536) return fail("invalid file inventory size");
  std::size_t path_bytes = 0;
  for (const auto& entry : artifact.inventory) path_bytes += entry.path.size();
  PathTrie trie(path_bytes);
  ZOQ_TRY(check_inventory(artifact, trie));

  ZOQ_TRY(validate_unique_list(std::span<const ModuleFile>(artifact.modules), 0, 256));
  std::set<std::string_view> module_ids;
  std::set<std::string_view> module_paths;
  std::string folded;
  for (const auto& module : artifact.modules) {
    ZOQ_TRY(validate_local_id(module.id));
    const std::string& path = module.path.unchecked_text();
    ZOQ_TRY(validate_relative_path(path));
    std::uint32_t last = PathTrie::none;
    walk(trie, path, folded, false, [&](std::uint32_t node, std::string_view, bool is_last) {
      if (is_last) last = node;
      return true;
    });
    const bool owned = last != PathTrie::none && trie.node(last).file != PathTrie::none &&
                       artifact.inventory[trie.node(last).file].path == path;
    if (!module_ids.insert(module.id).second || !module_paths.insert(path).second || !owned) {
      return fail("duplicate module or module is missing from its owning artifact");
    }
  }
  for (const auto& mount : artifact.resources) {
    const bool owned = walk(trie, mount.source.unchecked_text(), folded, false,
                            [&](std::uint32_t node, std::string_view segment, bool) {
                              return trie.node(node).directory_spelling == segment;
                            });
    if (!owned) return fail("mount directory is missing from its owning artifact");
  }
  return artifact;
}

}  // namespace zoq::distribution
