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

#include "zoq/base/io_error.hpp"

namespace zoq {

// Calls `visit` with each name; a visit that returns false stops the reading
// (success). Errors: opening or reading the directory.
std::expected<void, IoError> for_each_directory_name(const std::filesystem::path& directory,
                                                     const std::function<bool(std::string_view)>& visit);

}  // namespace zoq
