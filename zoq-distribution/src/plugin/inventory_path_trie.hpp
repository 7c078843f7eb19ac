// The folded-path trie of an inventory, shared by the artifact and content
// rules: linear in the inventory's bytes however deep its paths are.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/release/ascii_fold.hpp"

namespace zoq::distribution::detail {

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

}  // namespace zoq::distribution::detail
