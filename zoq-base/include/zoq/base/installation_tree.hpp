// The file steps of building and publishing a tree of files in place: a
// private temporary directory, exclusive creates, a single mkdir, the
// no-replace rename of a whole directory, and removal of a tree that never
// follows a link nor crosses into another file system.
//
// Stages and installed trees use these so that nothing already on disk is
// ever overwritten or followed: every create is O_EXCL|O_NOFOLLOW, and the
// publishing rename fails rather than replace what another writer put there.
//
// Blocking; run on the blocking pool. Safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include <sys/types.h>

#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq {

// Creates `parent`/`prefix` + 6 random letters and digits with mode 0700,
// retrying a bounded number of times while the name exists. The new path.
std::expected<std::filesystem::path, IoError> create_temporary_directory(const std::filesystem::path& parent,
                                                                         std::string_view prefix);

// Creates a new regular file for writing with `mode` (under the umask). An
// existing file, directory or link at the path fails (EEXIST).
std::expected<FileDescriptor, IoError> create_new_file(const std::filesystem::path& path, mode_t mode);

// One mkdir with `mode`; an existing entry of that name fails (EEXIST).
std::expected<void, IoError> create_directory(const std::filesystem::path& path, mode_t mode);

// Renames `from` to `to` only if nothing exists at `to` (renameat2 with
// RENAME_NOREPLACE), so a directory that appeared there meanwhile is never
// replaced. EEXIST when something is there; a file system that refuses the
// flag gives its error (EINVAL).
std::expected<void, IoError> rename_without_replacing(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);
// The same rename, made durable by a flush of the directory of `to`. That
// directory is opened before the rename, so an error means nothing moved;
// once renamed, the tree is in place and a failed flush does not undo it,
// so it is not reported either.
std::expected<void, IoError> rename_into_place_without_replacing(const std::filesystem::path& from,
                                                                 const std::filesystem::path& to);

// The test point (zoq/base/test_point.hpp) reached after remove_tree has
// removed one entry below its path, with the entry's name as subject.
inline constexpr std::string_view kTreeEntryRemovedPoint = "tree.entry-removed";

// Removes `path` and everything below it through directory descriptors:
// links are removed, never followed, and a mount of any kind -- another
// device, or a bind mount of the same file system -- is never entered (EXDEV;
// a `path` that is itself a mount root removes nothing). Best effort: it
// continues past errors and returns the first one. Nothing at `path` is success.
std::expected<void, IoError> remove_tree(const std::filesystem::path& path);

}  // namespace zoq
