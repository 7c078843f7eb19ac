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

// In the sorted order every folded directory covers one contiguous run of
// paths, so two spellings of a directory always meet in some neighbouring
// pair, and a file is directly followed by a path beneath it if any exists.
FileInventory::DirectoryFindings FileInventory::examine_directories() const {
  DirectoryFindings findings;
  if (entries_.size() < 2) return findings;
  std::size_t total = 0;
  for (const auto& entry : entries_) total += entry.owner.file->path.size();
  std::string keys;
  keys.resize_and_overwrite(total, [&](char* out, std::size_t) {
    for (const auto& entry : entries_) {
      for (char c : entry.owner.file->path) *out++ = static_cast<char>(order_table[static_cast<unsigned char>(c)]);
    }
    return total;
  });
  std::vector<std::string_view> key_of(entries_.size());
  std::size_t offset = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto size = entries_[i].owner.file->path.size();
    key_of[i] = std::string_view(keys).substr(offset, size);
    offset += size;
  }
  std::vector<std::uint32_t> order(entries_.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key_of[a] < key_of[b]; });

  for (std::size_t i = 1; i < order.size(); ++i) {
    const auto first = key_of[order[i - 1]];
    const auto second = key_of[order[i]];
    const std::size_t common =
        static_cast<std::size_t>(std::mismatch(first.begin(), first.end(), second.begin(), second.end()).first -
                                 first.begin());
    if (common == first.size() && second.size() > common && second[common] == '\0') {
      findings.file_directory_conflict = true;
    }
    const auto directory = first.substr(0, common).rfind('\0');
    if (directory != std::string_view::npos) {
      const auto& a = entries_[order[i - 1]].owner.file->path;
      const auto& b = entries_[order[i]].owner.file->path;
      if (std::memcmp(a.data(), b.data(), directory) != 0) findings.case_colliding = true;
    }
    if (findings.case_colliding && findings.file_directory_conflict) break;
  }
  return findings;
}

}  // namespace zoq::distribution
