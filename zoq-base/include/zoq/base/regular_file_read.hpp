// Reading a user-named file that links may point at (a provisioned trust root
// for instance), within a byte limit.
//
// Blocking; safe from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "zoq/base/io_error.hpp"

namespace zoq {

// At most `limit` bytes of the file at `path`, links followed. nullopt when
// the path is not a regular file: missing, a directory or special file, or
// with attributes that cannot be read. The open never waits on a FIFO swapped
// in after the check; open and read failures are the IoError.
std::expected<std::optional<std::string>, IoError> read_regular_file_prefix(const std::filesystem::path& path,
                                                                            std::size_t limit);

}  // namespace zoq
