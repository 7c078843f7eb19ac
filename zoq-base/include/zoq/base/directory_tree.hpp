// Whole-directory steps of installers: a fresh directory, a move that never
// replaces what is at the target, and removal of a tree that never follows a
// link out of it.
//
// Blocking; run on the blocking pool. Safe from any thread.
#pragma once

#include <expected>
#include <filesystem>

#include <sys/types.h>

#include "zoq/base/io_error.hpp"

namespace zoq {

// mkdir of `path` alone: an existing entry is EEXIST, a missing parent ENOENT.
std::expected<void, IoError> create_directory_exclusive(const std::filesystem::path& path, mode_t mode = 0700);

// Renames `from` to `to` only when nothing is at `to` (renameat2 with
// RENAME_NOREPLACE: an existing entry, even an empty directory, is EEXIST and
// stays untouched), then flushes the directory of `to`.
std::expected<void, IoError> rename_without_replacing(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

// Removes `path` and everything below it through descriptors relative to each
// directory (openat with O_NOFOLLOW, unlinkat): a link inside is removed as a
// link, never followed, and nothing waits on a FIFO. A missing path is success.
std::expected<void, IoError> remove_tree(const std::filesystem::path& path);

}  // namespace zoq
