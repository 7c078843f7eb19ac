// The decoded top-level TUF metadata that a load has verified.
//
// Values only: decoding, signature checks and the workflow live in the
// loader. Hash texts are kept as signed (lowercase hex); unknown fields are
// not kept here, but they are part of what the signatures covered.
//
// Threading: immutable after the load; safe to read from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zoq::distribution::tuf {

// Algorithm name ("sha256", "sha512", ...) to lowercase hex digest.
using Hashes = std::map<std::string, std::string>;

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
  std::unordered_map<std::string, TargetFile> targets;
};

}  // namespace zoq::distribution::tuf
