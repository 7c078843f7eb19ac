// Reading a file within a byte limit, so that a huge or endless file costs no
// more than the limit whatever its size.
//
// Blocking; callers run it on the blocking pool. Safe from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq {

// At most `limit` bytes from the start of the regular file at `path`. The file
// is opened without waiting on a FIFO and, unless `links` says Follow, without
// following a final link; other processes may keep reading, writing and
// deleting it. Errors: the open, `fstat` or read failure; a file that is not
// regular is an error of kind InvalidInput.
std::expected<std::string, IoError> read_file_prefix(const std::filesystem::path& path, std::size_t limit,
                                                     LinkRule links = LinkRule::Refuse);
// The same from a file already open for reading (its size read by fstat).
std::expected<std::string, IoError> read_file_prefix(const FileDescriptor& file, std::size_t limit);
// The whole file when it holds at most `limit` bytes; a longer file is an
// error of kind InvalidInput ("file is larger than N bytes").
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path, std::size_t limit,
                                                    LinkRule links = LinkRule::Refuse);
// At most `limit` bytes from an open descriptor's current position.
std::expected<std::string, IoError> read_prefix(const FileDescriptor& file, std::size_t limit,
                                                std::size_t size_hint = 0);

}  // namespace zoq
