// What is at a path, judged by the file system: its type, its creation time,
// whether it exists; and removing a file.
//
// Blocking; run on the blocking pool. Safe from any thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>

#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq {

// Link: only ever seen with LinkRule::Refuse. Other: a FIFO, socket or device.
enum class FileType { Regular, Directory, Link, Other };

// The type of what is at `path`; a missing path is an error of kind NotFound
// (ENOENT, or ENOTDIR when a parent is not a directory).
std::expected<FileType, IoError> file_type(const std::filesystem::path& path, LinkRule links);
// True only for a regular file or a directory that can be examined.
bool is_regular_file_at(const std::filesystem::path& path, LinkRule links);
bool is_directory_at(const std::filesystem::path& path, LinkRule links);

// When the file at `path` (a final link itself, not followed) was created, or
// its last modification time on file systems that keep no creation time.
std::expected<std::chrono::system_clock::time_point, IoError> file_creation_time(const std::filesystem::path& path);

// Removes the file (or link) at `path`; false when nothing was there.
std::expected<bool, IoError> remove_file(const std::filesystem::path& path);

}  // namespace zoq
