// The persistent metadata store: one directory of the last trusted
// root.json, timestamp.json, snapshot.json and targets.json. Files are
// replaced atomically (temp file, fsync, rename, directory fsync), so a crash
// leaves either the old or the new file. The store is written only under the
// caller's lock on its directory, so a temporary file found when a load opens
// it is a killed write's and is removed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/base/atomic_file.hpp"
#include "zoq/distribution/tuf/loader.hpp"

namespace zoq::distribution::tuf {

class MetadataStore {
 public:
  // Opens the store, removing the temporary files of killed writes.
  static std::expected<MetadataStore, TufError> open(std::filesystem::path directory);
  // The file's bytes; nullopt when it is absent, not regular, or longer than `limit`.
  std::optional<std::string> read(std::string_view name, std::size_t limit) const;
  std::expected<void, TufError> write(std::string_view name, std::string_view bytes) const;
  // `write` in two steps: the bytes flushed to a temporary file beside the
  // name (deleted unless published), then renamed over it; the same errors.
  std::expected<StagedFile, TufError> stage(std::string_view name, std::string_view bytes) const;
  std::expected<void, TufError> publish(std::string_view name, StagedFile staged) const;
  std::expected<void, TufError> remove(std::string_view name) const;

 private:
  explicit MetadataStore(std::filesystem::path directory) : directory_(std::move(directory)) {}
  std::filesystem::path directory_;
};

}  // namespace zoq::distribution::tuf
