// The TUF client: configuration, the load of the top-level metadata, and the
// loaded repository through which targets are looked up and read.
//
// A load runs the TUF 1.0 client workflow for the top-level roles: the root
// chain through version-numbered roots until one is missing, then timestamp,
// snapshot and targets, each checked for signatures over canonical JSON,
// versions and rollback against the metadata store, hashes, lengths and
// expiry against one start time. Each file is written to the store
// atomically as soon as it verified (root by root, then timestamp, snapshot
// and targets), so a later refusal keeps what verified before it and a
// superseded version cannot be replayed on the next load.
//
// Threading: `load` blocks (network or file input through the transport);
// `load_async` runs it on the blocking pool. A LoadedRepository is immutable
// and may be read from several threads; each target stream has one reader.
// One store directory must be used by one load at a time (the caller's lock).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/base/error_source.hpp"
#include "zoq/distribution/tuf/metadata.hpp"
#include "zoq/distribution/tuf/transport.hpp"

namespace zoq::distribution::tuf {

// The library's error: one text, shown as is.
class TufError final : public ErrorSource {
 public:
  explicit TufError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string display() const override { return message_; }
  std::string debug() const override;

 private:
  std::string message_;
};

struct Limits {
  std::size_t root_max_length = 1024 * 1024;
  std::size_t timestamp_max_length = 1024 * 1024;
  std::size_t snapshot_max_length = 1024 * 1024;
  std::size_t targets_max_length = 10 * 1024 * 1024;
  std::size_t max_root_rotations = 1024;
};

struct LoaderConfig {
  std::string initial_root;        // trusted root bytes, used unchanged
  std::string metadata_base_url;   // ends in "/"
  std::string targets_base_url;    // ends in "/"
  std::unique_ptr<Transport> transport;
  bool enforce_expiration = true;
  std::filesystem::path metadata_store;  // an existing directory
  Limits limits;
  // The update start time; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> clock;
};

// A target path accepted as a TUF target name: relative, "/"-separated, with
// no empty, "." or ".." segment and no NUL byte.
class TargetName {
 public:
  static std::expected<TargetName, TufError> from_path(std::string_view path);
  const std::string& text() const { return text_; }

 private:
  explicit TargetName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

class LoadedRepository {
 public:
  const RootMetadata& root() const { return root_; }
  const TimestampMetadata& timestamp() const { return timestamp_; }
  const SnapshotMetadata& snapshot() const { return snapshot_; }
  const TargetsMetadata& targets() const { return targets_; }
  bool consistent_snapshot() const { return root_.consistent_snapshot; }
  const std::filesystem::path& metadata_store() const { return store_; }
  const Transport& transport() const { return *transport_; }

  // The top-level targets entry of `name`, or nullptr.
  const TargetFile* find_target(const TargetName& name) const;
  // The URL a read of `name` fetches: the targets base URL, with the SHA-256
  // and "." in front under consistent snapshots, then the percent-encoded path.
  std::optional<std::string> target_url(const TargetName& name) const;
  // A stream of the target's bytes that fails as soon as more than the signed
  // length arrives, and at the end unless the length and every listed
  // supported hash match; nullopt when the top-level targets do not list it.
  std::expected<std::optional<std::unique_ptr<ChunkStream>>, TufError> read_target(const TargetName& name) const;

 private:
  friend class Load;
  RootMetadata root_;
  TimestampMetadata timestamp_;
  SnapshotMetadata snapshot_;
  TargetsMetadata targets_;
  std::filesystem::path store_;
  std::string targets_base_url_;
  std::shared_ptr<const Transport> transport_;
};

// Runs the workflow; the error text names the failing file and the rule.
std::expected<LoadedRepository, TufError> load(LoaderConfig config);
// `load` on the blocking pool.
std::future<std::expected<LoadedRepository, TufError>> load_async(LoaderConfig config);

}  // namespace zoq::distribution::tuf
