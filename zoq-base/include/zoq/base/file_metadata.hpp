// The metadata of one path read without following a final link (lstat):
// type, length and last-write time; and the free space of the volume that
// holds a directory.
//
// Callers decide what each kind means to them: a cache refuses links and
// special files where it expects a regular file, and never opens them.
//
// Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>

#include "zoq/base/file_status.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq {

struct FileMetadata {
  FileType type = FileType::Regular;
  std::uint64_t size = 0;
  timespec modified{};  // last-write time, nanoseconds kept
  // The file system it lives on: a directory on another device than its
  // parent is a mount point.
  std::uint64_t device = 0;
};

// The metadata of `path` itself; nullopt when nothing is there (ENOENT or
// ENOTDIR), the operating-system error otherwise.
std::expected<std::optional<FileMetadata>, IoError> metadata_no_follow(const std::filesystem::path& path);
// The same for `name` relative to the open directory `directory_fd`.
std::expected<std::optional<FileMetadata>, IoError> metadata_no_follow_at(int directory_fd, const char* name);

// The bytes that this user may still write on the volume of `directory`
// (statvfs: available blocks times the fragment size).
std::expected<std::uint64_t, IoError> free_bytes_for_user(const std::filesystem::path& directory);

}  // namespace zoq
