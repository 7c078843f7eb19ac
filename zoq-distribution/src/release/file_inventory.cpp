#include "file_inventory.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "zoq/distribution/release/ascii_fold.hpp"

namespace zoq::distribution {
namespace {

constexpr std::array<unsigned char, 256> fold_table = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return table;
}();

// Folded, with '/' mapped below every other byte (and the bytes under '/'
// moved up by one to keep the mapping one to one).
constexpr std::array<unsigned char, 256> order_table = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const int folded = fold_table[c];
    table[c] = static_cast<unsigned char>(folded == '/' ? 0 : folded < '/' ? folded + 1 : folded);
  }
  return table;
}();

unsigned char fold(char c) { return fold_table[static_cast<unsigned char>(c)]; }

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

// Hash of the folded bytes, eight at a time.
std::uint64_t folded_hash(std::string_view text) {
  std::uint64_t h = text.size() * 0x9e3779b97f4a7c15ULL;
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint64_t word = 0;
    const std::size_t n = std::min<std::size_t>(8, text.size() - i);
    for (std::size_t k = 0; k < n; ++k) word |= std::uint64_t{fold(text[i + k])} << (8 * k);
    h = std::rotl((h ^ word) * 0x87c37b91114253d5ULL, 31) * 0x4cf5ad432745937fULL;
    i += n;
  }
  return mix(h);
}

}  // namespace

FileInventory::FileInventory(std::size_t expected_files) {
  entries_.reserve(expected_files);
  slots_.assign(std::bit_ceil(std::max<std::size_t>(16, expected_files * 2)), 0);
}

std::size_t FileInventory::probe(std::string_view path, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  while (slots_[slot] != 0) {
    const Entry& entry = entries_[slots_[slot] - 1];
    if (entry.hash == hash && ascii_equal_folded(entry.owner.file->path, path)) return slot;
    slot = (slot + 1) & mask;
  }
  return slot;
}

void FileInventory::grow() {
  std::vector<std::uint32_t> slots(slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    std::size_t slot = entries_[i].hash & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = i + 1;
  }
  slots_ = std::move(slots);
}

bool FileInventory::insert(const FileEntry& file, std::uint32_t component) {
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const auto hash = folded_hash(file.path);
  const auto slot = probe(file.path, hash);
  if (slots_[slot] != 0) return false;
  entries_.push_back({Owner{component, &file}, hash});
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
  return true;
}

const FileInventory::Owner* FileInventory::find(std::string_view path) const {
  const auto slot = probe(path, folded_hash(path));
  return slots_[slot] == 0 ? nullptr : &entries_[slots_[slot] - 1].owner;
}

namespace {

unsigned char order_byte(char c) { return order_table[static_cast<unsigned char>(c)]; }

std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Length of the longest common prefix under the order mapping. Sorted
// neighbours share long prefixes, mostly byte for byte: equal runs are
// skipped eight bytes at a time, and only bytes that differ go through the
// mapping (they may still match when they differ in letter case only).
std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  const char* x = a.data();
  const char* y = b.data();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      const std::uint64_t diff = load_word(x + i) ^ load_word(y + i);
      if (diff == 0) {
        i += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) i += static_cast<std::size_t>(std::countr_zero(diff)) / 8;
    }
    while (i < n && x[i] == y[i]) ++i;
    if (i == n || order_byte(x[i]) != order_byte(y[i])) return i;
    ++i;
  }
  return n;
}

bool order_less(std::string_view a, std::string_view b) {
  const std::size_t i = common_prefix(a, b);
  if (i == a.size() || i == b.size()) return a.size() < b.size();
  return order_byte(a[i]) < order_byte(b[i]);
}

}  // namespace

// In the sorted order every folded directory covers one contiguous run of
// paths, so two spellings of a directory always meet in some neighbouring
// pair, and a file is directly followed by a path beneath it if any exists.
// The order is computed on the fly rather than from folded copies, which
// would double the memory of a deep inventory.
FileInventory::DirectoryFindings FileInventory::examine_directories() const {
  DirectoryFindings findings;
  // Each path sorts by a mapped copy of its first 16 bytes kept beside it, so
  // most comparisons touch no path memory, scattered as it is over the heap.
  struct Keyed {
    std::uint64_t high;
    std::uint64_t low;
    std::string_view path;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries_.size());
  for (const auto& entry : entries_) {
    const std::string_view path = entry.owner.file->path;
    std::uint64_t words[2] = {0, 0};
    for (std::size_t i = 0; i < std::min<std::size_t>(path.size(), 16); ++i) {
      words[i / 8] |= std::uint64_t{order_byte(path[i])} << (8 * (7 - i % 8));
    }
    keyed.push_back({words[0], words[1], path});
  }
  // Equal keys mean equal mapped prefixes; a path shorter than the key was
  // padded with the byte of '/', so those compare in full.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    if (a.path.size() > 16 && b.path.size() > 16) return order_less(a.path.substr(16), b.path.substr(16));
    return order_less(a.path, b.path);
  });

  for (std::size_t i = 1; i < keyed.size(); ++i) {
    const auto first = keyed[i - 1].path;
    const auto second = keyed[i].path;
    const std::size_t common = common_prefix(first, second);
    if (common == first.size() && second.size() > common && second[common] == '/') {
      findings.file_directory_conflict = true;
    }
    const auto directory = first.substr(0, common).rfind('/');
    if (directory != std::string_view::npos && std::memcmp(first.data(), second.data(), directory) != 0) {
      findings.case_colliding = true;
    }
    if (findings.case_colliding && findings.file_directory_conflict) break;
  }
  return findings;
}

}  // namespace zoq::distribution
