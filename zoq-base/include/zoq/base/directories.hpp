// Directory creation with a chosen mode: private (0700) under the data
// directory, the user's usual 0777 under the umask inside a project.
#pragma once

#include <expected>
#include <filesystem>

#include <sys/types.h>

#include "zoq/base/io_error.hpp"

namespace zoq {

// Creates `path` and every missing parent with mode 0700, top down. An
// existing directory (or a link to one) is success and keeps its mode; an
// existing non-directory fails with EEXIST's error.
std::expected<void, IoError> create_private_directories(const std::filesystem::path& path);
// The same with `mode` (under the umask) for each directory created.
std::expected<void, IoError> create_directories_with_mode(const std::filesystem::path& path, mode_t mode);

}  // namespace zoq
