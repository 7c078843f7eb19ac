// Directory creation with private modes.
#pragma once

#include <expected>
#include <filesystem>

#include "zoq/base/io_error.hpp"

namespace zoq {

// Creates `path` and every missing parent with mode 0700, top down. An
// existing directory (or a link to one) is success and keeps its mode; an
// existing non-directory fails with EEXIST's error.
std::expected<void, IoError> create_private_directories(const std::filesystem::path& path);

}  // namespace zoq
