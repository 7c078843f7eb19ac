// Reading the names of one directory, record by record, without holding the
// whole listing: a directory of a hundred thousand files costs one name at a
// time. "." and ".." are left out; names are bytes, in the order the
// directory returns them.
//
// Blocking; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "zoq/base/file_metadata.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq {

// The directory being read, for status reads relative to it (no path walk
// per name, which costs more than the read itself in a large directory).
class DirectoryCursor {
 public:
  explicit DirectoryCursor(int fd) : fd_(fd) {}
  // metadata_no_follow of `name` inside the directory.
  std::expected<std::optional<FileMetadata>, IoError> metadata_no_follow(std::string_view name) const;

 private:
  int fd_;
};

// Calls `visit` with each name; a visit that returns false stops the reading
// (success). Errors: opening or reading the directory.
std::expected<void, IoError> for_each_directory_name(
    const std::filesystem::path& directory, const std::function<bool(std::string_view, const DirectoryCursor&)>& visit);

}  // namespace zoq
