// Creating a file or directory that must not exist yet, a file whole and on
// disk before the call returns: stages, metadata documents inside a stage,
// empty marker files.
//
// Blocking; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include <sys/types.h>

#include "zoq/base/io_error.hpp"

namespace zoq {

// Creates `path` exclusively (an existing file or link is EEXIST; a final
// link is never followed), writes every byte, flushes it and checks the close.
// A failed write leaves the partial file for the caller's stage removal.
std::expected<void, IoError> create_new_file(const std::filesystem::path& path, std::string_view bytes);

// mkdir of `path` alone: an existing entry is EEXIST, a missing parent ENOENT.
std::expected<void, IoError> create_new_directory(const std::filesystem::path& path, mode_t mode = 0700);

}  // namespace zoq
