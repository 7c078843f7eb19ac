// Creating a file that must not exist yet, whole and on disk before the call
// returns: metadata documents inside a stage, empty marker files.
//
// Blocking; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "zoq/base/io_error.hpp"

namespace zoq {

// Creates `path` exclusively (an existing file or link is EEXIST; a final
// link is never followed), writes every byte, flushes it and checks the close.
// A failed write leaves the partial file for the caller's stage removal.
std::expected<void, IoError> create_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zoq
