// Reading and writing the store's small files: metadata documents read within
// a byte limit after the path-safety check, and files created exclusively and
// flushed (object metadata, lease and pin markers).
//
// Blocking; safe from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/store/local_path_check.hpp"

namespace zoq::distribution {

inline constexpr std::size_t kInstalledObjectLimit = 65'536;
inline constexpr std::size_t kPackageDocumentLimit = 16'777'216;  // zoqPluginArtifact.json, zoqContentPackage.json
inline constexpr std::size_t kMetadataFileLimit = 1'048'576;      // plugin manifests, project files, receipts

// check_local_path as a file, then at most limit + 1 bytes through a
// descriptor opened without following a link or waiting on a FIFO. More than
// `limit` bytes: Invalid "metadata file exceeds limit: " + path.
std::expected<std::string, DistributionError> read_metadata_file(const std::filesystem::path& path,
                                                                 std::size_t limit);
// The same, skipping the directories that `checked` holds.
std::expected<std::string, DistributionError> read_metadata_file(const std::filesystem::path& path,
                                                                 std::size_t limit, CheckedDirectories& checked);
// The same for `relative` below a checked directory, checked relative to it.
std::expected<std::string, DistributionError> read_metadata_file(const CheckedDirectory& directory,
                                                                 std::string_view relative, std::size_t limit);
// The same when open_file_if_present finds the file, else nothing.
std::expected<std::optional<std::string>, DistributionError> read_metadata_file_if_present(
    const CheckedDirectory& directory, std::string_view relative, std::size_t limit);
inline std::expected<std::string, DistributionError> read_metadata_file_1mib(const std::filesystem::path& path) {
  return read_metadata_file(path, kMetadataFileLimit);
}

// Creates `path` only when nothing is there, writes all bytes and flushes
// them before closing; every failure (an existing file included) is Io.
std::expected<void, DistributionError> write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zoq::distribution
