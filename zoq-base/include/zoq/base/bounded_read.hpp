// Reading a file within a byte limit, so that a huge or endless file costs no
// more than the limit whatever its size.
//
// Blocking; callers run it on the blocking pool. Safe from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "zoq/base/io_error.hpp"

namespace zoq {

// At most `limit` bytes from the start of the regular file at `path` (a
// caller that must tell "too large" asks for one byte more than it accepts).
// The file is opened without following a final link and without waiting on a
// FIFO; other processes may keep reading, writing and deleting it. Errors:
// the open, `fstat` or read failure; a file that is not regular is an error of
// kind InvalidInput.
std::expected<std::string, IoError> read_file_prefix(const std::filesystem::path& path, std::size_t limit);

}  // namespace zoq
