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

namespace zoq::distribution {
namespace {

std::unexpected<DistributionError> fail(std::string_view message) {
  return std::unexpected(DistributionError::invalid(message));
}

// The inventory's files and directories as a trie of folded segments, one
// node per folded path. A node refers to its segment inside the path of the
// record that created it (folded paths that agree up to a segment put it at
// the same offset), and remembers the record it is a file of and the record
// under whose spelling it was first entered as a directory. Comparing only
// the last segment suffices: its parent matched that spelling already. The
// children of all nodes share one open-addressed table of (hash, node). About
// 36 bytes per distinct directory; nothing is allocated per path.
class PathTrie {
 public:
  static constexpr std::uint32_t none = UINT32_MAX;
  static constexpr std::uint32_t root = 0;

  struct Node {
    std::uint32_t parent = none;
    std::uint32_t record = none;     // whose path holds the segment
    std::uint32_t file = none;       // inventory index of the file here
    std::uint32_t directory = none;  // inventory index of the first spelling as a directory
    std::uint16_t offset = 0;
    std::uint16_t length = 0;
  };

  // Sized once for every segment of the inventory, so neither the nodes nor
  // the table are ever copied while they grow.
  explicit PathTrie(const std::vector<FileEntry>& inventory) : inventory_(inventory) {
    std::size_t segments = 1;
    for (const auto& entry : inventory) segments += 1 + static_cast<std::size_t>(std::ranges::count(entry.path, '/'));
    nodes_.reserve(segments);
    nodes_.push_back({});
    slots_.assign(std::bit_ceil(std::max<std::size_t>(1024, segments * 2)), 0);
  }

  std::string_view segment(const Node& node) const {
    return std::string_view(inventory_[node.record].path).substr(node.offset, node.length);
  }

  // The node of the segment of `path` at [offset, offset + length) below
  // `parent`; with `record` (the inventory index of `path`), created when
  // missing, else none.
  std::uint32_t child(std::uint32_t parent, std::string_view path, std::size_t offset, std::size_t length,
                      std::uint32_t record) {
    const std::string_view text = path.substr(offset, length);
    const std::uint32_t hash = hash_of(parent, text);
    std::size_t slot = find(parent, text, hash);
    if (slots_[slot] != 0) return static_cast<std::uint32_t>(slots_[slot] & 0xffffffffu) - 1;
    if (record == none) return none;
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({parent, record, none, none, static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(length)});
    slots_[slot] = (std::uint64_t{hash} << 32) | (id + 1);
    if (nodes_.size() * 2 > slots_.size()) grow();
    return id;
  }

  Node& node(std::uint32_t id) { return nodes_[id]; }
  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  static std::uint32_t hash_of(std::uint32_t parent, std::string_view text) {
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ parent;
    for (char c : text) h = (h ^ static_cast<unsigned char>(ascii_lower(c))) * 0x100000001b3ull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

  std::size_t find(std::uint32_t parent, std::string_view text, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const std::uint64_t entry = slots_[slot];
      if (entry == 0) return slot;
      if ((entry >> 32) != hash) continue;
      const Node& candidate = nodes_[(entry & 0xffffffffu) - 1];
      if (candidate.parent == parent && ascii_equal_folded(segment(candidate), text)) return slot;
    }
  }

  void grow() {
    std::vector<std::uint64_t> slots(slots_.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::uint64_t entry : slots_) {
      if (entry == 0) continue;
      std::size_t slot = (entry >> 32) & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = entry;
    }
    slots_ = std::move(slots);
  }

  const std::vector<FileEntry>& inventory_;
  std::vector<Node> nodes_;
  std::vector<std::uint64_t> slots_;
};

// Calls `visit(node, offset, length, is_last)` for each segment of `path`
// (which passed the relative path rule), walking the trie; creates missing
// nodes when `record` is an inventory index. Stops with false when `visit`
// returns false or a node is missing.
template <class Visit>
bool walk(PathTrie& trie, std::string_view path, std::uint32_t record, Visit&& visit) {
  std::uint32_t node = PathTrie::root;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::size_t length = (end == std::string_view::npos ? path.size() : end) - start;
    node = trie.child(node, path, start, length, record);
    if (node == PathTrie::none) return false;
    if (!visit(node, start, length, end == std::string_view::npos)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool reserved_first_component(std::string_view path) {
  const std::string_view first = path.substr(0, path.find('/'));
  return ascii_equal_folded(first, ".zoq-launcher") || ascii_equal_folded(first, "zoqbuildmanifest.json") ||
         ascii_equal_folded(first, "zoqinstallation.json");
}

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
    walk(trie, entry.path, record, [&](std::uint32_t node, std::size_t offset, std::size_t length, bool) {
      chain.push_back({node, offset, length});
      return true;
    });
    PathTrie::Node& file = trie.node(chain.back().node);
    if (reserved_first_component(entry.path) || file.file != PathTrie::none) {
      return fail("reserved path or overlapping file ownership");
    }
    file.file = record;
    // Ancestors from the top: each compares only its own segment.
    bool same = true;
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
    walk(trie, path, PathTrie::none, [&](std::uint32_t node, std::size_t, std::size_t, bool is_last) {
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
    const std::string_view source = mount.source.unchecked_text();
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
