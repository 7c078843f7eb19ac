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

// `path` made absolute against the working directory, lexically: "." and
// ".." are folded, links are not followed and nothing need exist. An empty
// path, or a working directory that cannot be told, is an InvalidInput or
// NotFound error.
std::expected<std::filesystem::path, IoError> absolute_path(const std::filesystem::path& path);

}  // namespace zoq
