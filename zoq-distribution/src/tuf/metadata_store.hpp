// The persistent metadata store: one directory of the last trusted
// root.json, timestamp.json, snapshot.json and targets.json. Files are
// replaced atomically (temp file, fsync, rename, directory fsync), so a crash
// leaves either the old or the new file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/distribution/tuf/loader.hpp"

namespace zoq::distribution::tuf {

class MetadataStore {
 public:
  explicit MetadataStore(std::filesystem::path directory) : directory_(std::move(directory)) {}
  // The file's bytes; nullopt when it is absent, not regular, or longer than `limit`.
  std::optional<std::string> read(std::string_view name, std::size_t limit) const;
  std::expected<void, TufError> write(std::string_view name, std::string_view bytes) const;
  std::expected<void, TufError> remove(std::string_view name) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace zoq::distribution::tuf
