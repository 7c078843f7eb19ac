// The decoded top-level TUF metadata that a load has verified.
//
// Values only: decoding, signature checks and the workflow live in the
// loader. Hash texts are kept as signed (lowercase hex); unknown fields are
// not kept here, but they are part of what the signatures covered.
//
// Threading: immutable after the load; safe to read from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zoq::distribution::tuf {

// Named values in ascending byte order of the name, in one vector: a target
// list of tens of thousands is one allocation rather than a node each, and
// is freed as fast. Lookups search by halves.
template <class Value>
class SortedMap {
 public:
  using value_type = std::pair<std::string, Value>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  const_iterator find(std::string_view name) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), name,
                               [](const value_type& item, std::string_view key) { return item.first < key; });
    return it != items_.end() && it->first == name ? it : items_.end();
  }
  bool contains(std::string_view name) const { return find(name) != end(); }
  const Value& at(std::string_view name) const {
    auto it = find(name);
    if (it == end()) throw std::out_of_range("SortedMap::at");
    return it->second;
  }

  void reserve(std::size_t count) { items_.reserve(count); }
  // `name` comes after every name already held (the strict reader gives an
  // object's members in that order).
  void append_in_order(std::string name, Value value) { items_.emplace_back(std::move(name), std::move(value)); }

  friend bool operator==(const SortedMap&, const SortedMap&) = default;

 private:
  std::vector<value_type> items_;
};

// Algorithm name ("sha256", "sha512", ...) to lowercase hex digest.
using Hashes = SortedMap<std::string>;

struct MetaFile {
  std::uint64_t version = 0;
  std::optional<std::uint64_t> length;
  Hashes hashes;
};

struct TargetFile {
  std::uint64_t length = 0;
  Hashes hashes;
};

struct Key {
  std::string keytype;
  std::string scheme;
  std::string public_key;  // keyval.public: hex for ed25519, PEM otherwise
};

struct Role {
  std::vector<std::string> keyids;
  std::uint64_t threshold = 0;
};

struct SignedCommon {
  std::string spec_version;
  std::uint64_t version = 0;
  std::chrono::sys_seconds expires{};
};

struct RootMetadata : SignedCommon {
  bool consistent_snapshot = false;
  std::map<std::string, Key> keys;
  std::map<std::string, Role> roles;  // root, timestamp, snapshot, targets
};

struct TimestampMetadata : SignedCommon {
  MetaFile snapshot;  // meta["snapshot.json"]
};

struct SnapshotMetadata : SignedCommon {
  std::map<std::string, MetaFile> meta;
};

struct TargetsMetadata : SignedCommon {
  SortedMap<TargetFile> targets;
};

}  // namespace zoq::distribution::tuf
