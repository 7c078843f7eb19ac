// The process's current working directory.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "zoq/base/io_error.hpp"

namespace zoq {

// The absolute path of the working directory, or nothing when it cannot be
// told (removed, or a path too long to return).
std::optional<std::string> current_directory();

// `path` made absolute against the working directory and otherwise kept as
// written: "." and ".." stay (folding ".." would be wrong past a link), links
// are not followed and nothing need exist. An empty path is InvalidInput
// "cannot make an empty path absolute"; a working directory that cannot be
// told is NotFound.
std::expected<std::filesystem::path, IoError> absolute_path(const std::filesystem::path& path);

}  // namespace zoq
