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

// The 16 bytes of `path` from `offset` under the order mapping, big-endian in
// two words and padded with the byte of '/' (which is 0).
void order_key(std::string_view path, std::size_t offset, std::uint64_t& high, std::uint64_t& low) {
  std::uint64_t words[2] = {0, 0};
  const std::size_t end = std::min(path.size(), offset + 16);
  for (std::size_t i = offset; i < end; ++i) {
    const std::size_t k = i - offset;
    words[k / 8] |= std::uint64_t{order_table[static_cast<unsigned char>(path[i])]} << (8 * (7 - k % 8));
  }
  high = words[0];
  low = words[1];
}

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

constexpr std::uint32_t no_capital = UINT32_MAX;

constexpr std::uint64_t every_byte(unsigned char c) { return 0x0101010101010101ULL * c; }

// Eight bytes at a time: a word is flagged when some byte lies strictly
// between '@' and '[' (the test misses none, whatever the bytes), and only a
// flagged word is searched byte by byte.
std::uint32_t first_capital(std::string_view path) {
  constexpr std::uint64_t ones = every_byte(1);
  constexpr std::uint64_t low7 = every_byte(0x7f);
  const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  std::size_t i = 0;
  for (; i + 8 <= path.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, path.data() + i, sizeof word);
    const std::uint64_t seven = word & low7;
    const std::uint64_t flagged =
        (ones * (127 + '[') - seven) & ~word & (seven + ones * (127 - '@')) & every_byte(0x80);
    if (flagged != 0) break;
  }
  for (; i < path.size(); ++i) {
    if (capital(path[i])) return static_cast<std::uint32_t>(i);
  }
  return no_capital;
}

}  // namespace

FileInventory::FileInventory(std::size_t expected_files) {
  entries_.reserve(expected_files);
  slots_.assign(std::bit_ceil(std::max<std::size_t>(16, expected_files * 2)), 0);
}

namespace {

// A slot holds the entry's index + 1 in its low half and the high half of
// its hash in the other, so a probe reads an entry only on a likely match.
std::uint64_t slot_of(std::uint64_t hash, std::size_t index) { return (hash & ~std::uint64_t{0xffffffff}) | (index + 1); }

}  // namespace

std::size_t FileInventory::probe(std::string_view path, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = hash >> 32;
  std::size_t slot = hash & mask;
  while (slots_[slot] != 0) {
    if ((slots_[slot] >> 32) == tag) {
      const Entry& entry = entries_[(slots_[slot] & 0xffffffff) - 1];
      if (entry.hash == hash && ascii_equal_folded(entry.owner.file->path, path)) return slot;
    }
    slot = (slot + 1) & mask;
  }
  return slot;
}

void FileInventory::grow() {
  std::vector<std::uint64_t> slots(slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t slot = entries_[i].hash & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = slot_of(entries_[i].hash, i);
  }
  slots_ = std::move(slots);
}

std::uint64_t FileInventory::hash_of(std::string_view path) { return folded_hash(path); }

void FileInventory::prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

bool FileInventory::insert(const FileEntry& file, std::uint32_t component, std::uint64_t hash) {
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const auto slot = probe(file.path, hash);
  if (slots_[slot] != 0) return false;
  slots_[slot] = slot_of(hash, entries_.size());
  Entry& entry = entries_.emplace_back(Entry{Owner{component, &file}, hash, 0, 0, first_capital(file.path)});
  order_key(file.path, 0, entry.high, entry.low);
  return true;
}

const FileInventory::Owner* FileInventory::find(std::string_view path) const {
  const auto slot = probe(path, folded_hash(path));
  return slots_[slot] == 0 ? nullptr : &entries_[(slots_[slot] & 0xffffffff) - 1].owner;
}

namespace {

// A path sorts by mapped 16-byte windows of itself, padded with the byte of
// '/' (which is 0). Each window is read once per path into its key, so the
// comparisons touch no path memory, scattered as it is over the heap.
struct Keyed {
  std::uint64_t high;
  std::uint64_t low;
  const char* data;
  std::uint32_t size;
  std::uint32_t capital;  // as in the inventory's entry
  std::string_view path() const { return {data, size}; }
};

void key_window(Keyed& keyed, std::size_t offset) { order_key(keyed.path(), offset, keyed.high, keyed.low); }

// The paths are scattered over the heap and visited in sorted order, so each
// visit would wait on memory: the path this many places ahead is requested
// early and has arrived by its turn.
constexpr std::size_t prefetch_distance = 16;

void prefetch_path(const Keyed& keyed, std::size_t offset) {
  if (offset < keyed.size) __builtin_prefetch(keyed.data + offset);
}

bool key_less(const Keyed& a, const Keyed& b) { return a.high != b.high ? a.high < b.high : a.low < b.low; }
bool key_equal(const Keyed& a, const Keyed& b) { return a.high == b.high && a.low == b.low; }

// Where two paths' padded mapped bytes first differ, as far as the sort
// learnt it: `tied` where they never differ (one path ends and the other
// continues with '/' only, as far as either reaches).
constexpr std::uint32_t tied = UINT32_MAX;

// The first differing byte of two different windows taken at `offset`.
std::uint32_t window_split(const Keyed& a, const Keyed& b, std::size_t offset) {
  const std::size_t byte = a.high != b.high ? std::countl_zero(a.high ^ b.high) / 8
                                            : 8 + std::countl_zero(a.low ^ b.low) / 8;
  return static_cast<std::uint32_t>(offset + byte);
}

// Most-significant window first: a run of equal windows is re-keyed with the
// next window and sorted on its own. Within a run, a path that ends inside
// the window is a prefix (under padding) of every longer one and sorts
// before it, shorter first, like the byte-wise order. Along the way `split`
// gets, for each position but the first, where its path first differs from
// the one before it (see `tied`).
void sort_folded(std::vector<Keyed>& keyed, std::vector<std::uint32_t>& split) {  // keyed by their first windows
  std::sort(keyed.begin(), keyed.end(), key_less);
  split.assign(keyed.size(), tied);
  struct Run {
    std::size_t begin;
    std::size_t end;
    std::size_t offset;
  };
  std::vector<Run> runs;
  const auto push_runs = [&](std::size_t begin, std::size_t end, std::size_t offset) {
    for (std::size_t i = begin; i < end;) {
      std::size_t j = i + 1;
      while (j < end && key_equal(keyed[i], keyed[j])) ++j;
      if (j - i > 1) runs.push_back({i, j, offset});
      if (j < end) split[j] = window_split(keyed[j - 1], keyed[j], offset);
      i = j;
    }
  };
  push_runs(0, keyed.size(), 0);
  while (!runs.empty()) {
    const Run run = runs.back();
    runs.pop_back();
    const auto first = keyed.begin() + static_cast<std::ptrdiff_t>(run.begin);
    const auto last = keyed.begin() + static_cast<std::ptrdiff_t>(run.end);
    const std::size_t next = run.offset + 16;
    const auto longer = std::partition(first, last, [&](const Keyed& k) { return k.size <= next; });
    std::sort(first, longer, [](const Keyed& a, const Keyed& b) { return a.size < b.size; });
    // The run agrees through `next` under padding: the paths that end in it
    // are tied with each other and with the first longer one, except that a
    // path ending exactly at `next` parts from it there unless '/' follows.
    const auto ended = static_cast<std::size_t>(longer - first);
    const auto first_longer = run.begin + ended;
    for (std::size_t p = run.begin + 1; p < first_longer; ++p) split[p] = tied;
    const auto mark_first_longer = [&] {
      if (ended == 0 || first_longer == run.end) return;
      const Keyed& last_ended = keyed[first_longer - 1];
      const Keyed& following = keyed[first_longer];
      const bool slash = order_table[static_cast<unsigned char>(following.data[next])] == 0;
      split[first_longer] = last_ended.size == next && !slash ? static_cast<std::uint32_t>(next) : tied;
    };
    if (last - longer < 2) {
      mark_first_longer();
      continue;
    }
    for (auto it = longer; it != last; ++it) {
      if (last - it > static_cast<std::ptrdiff_t>(prefetch_distance)) prefetch_path(it[prefetch_distance], next);
      key_window(*it, next);
    }
    std::sort(longer, last, key_less);
    mark_first_longer();
    push_runs(first_longer, run.end, next);
  }
}

}  // namespace

// In the sorted order every folded directory covers one contiguous run of
// paths, so two spellings of a directory always meet in some neighbouring
// pair, and a file is directly followed by a path beneath it if any exists.
// The order is computed on the fly rather than from folded copies, which
// would double the memory of a deep inventory. The sort tells where
// neighbours part, so their paths are read only when a capital letter comes
// before that point (otherwise their bytes up to it are equal as they stand).
FileInventory::DirectoryFindings FileInventory::examine_directories() const {
  DirectoryFindings findings;
  std::vector<Keyed> keyed;
  keyed.reserve(entries_.size());
  for (const auto& entry : entries_) {
    const auto& path = entry.owner.file->path;
    keyed.push_back({entry.high, entry.low, path.data(), static_cast<std::uint32_t>(path.size()), entry.capital});
  }
  std::vector<std::uint32_t> split;
  sort_folded(keyed, split);

  for (std::size_t i = 1; i < keyed.size(); ++i) {
    if (i + prefetch_distance < keyed.size() && keyed[i + prefetch_distance].capital != no_capital) {
      prefetch_path(keyed[i + prefetch_distance], 0);
    }
    const Keyed& first = keyed[i - 1];
    const Keyed& second = keyed[i];
    const std::size_t common = std::min<std::size_t>({split[i], first.size, second.size});
    if (common == first.size && second.size > common && split[i] > first.size) findings.file_directory_conflict = true;
    if (first.capital < common || second.capital < common) {
      const auto directory = first.path().substr(0, common).rfind('/');
      if (directory != std::string_view::npos && std::memcmp(first.data, second.data, directory) != 0) {
        findings.case_colliding = true;
      }
    }
    if (findings.case_colliding && findings.file_directory_conflict) break;
  }
  return findings;
}

}  // namespace zoq::distribution
