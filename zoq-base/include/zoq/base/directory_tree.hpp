// Directory trees judged and walked without following links and without
// crossing into another mounted file system: what is at a path, a walk of a
// tree's entries, a move of a whole tree that never replaces what is at the
// destination, and a deletion that never leaves the tree.
//
// A mount point is a directory on another device than its parent, or one
// that statx marks as a mount root (a bind mount of the same file system).
// Neither the walk nor the deletion enters one; the walk reports it.
//
// Blocking; run on the blocking pool. Safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "zoq/base/io_error.hpp"

namespace zoq {

enum class NodeKind { Regular, Directory, MountPoint, Link, Other };

// What is at `path` itself (a final link is not followed); nothing when the
// path does not exist (ENOENT, ENOTDIR).
std::expected<std::optional<NodeKind>, IoError> inspect_node(const std::filesystem::path& path);

// Visits every entry below `root` (not `root` itself): the directory pushed
// last is listed next, entries in the order the file system lists them, each
// with its path relative to `root` ("a/b") and its kind. Only `Directory`
// entries are entered. A visit returning false ends the walk (success).
// Errors: opening or reading a directory, reading an entry's status.
std::expected<void, IoError> walk_directory_tree(
    const std::filesystem::path& root, const std::function<bool(std::string_view relative, NodeKind kind)>& visit);

// Renames the directory `from` to `to` only while nothing exists at `to`
// (EEXIST otherwise); both on one file system (EXDEV otherwise).
std::expected<void, IoError> rename_directory_without_replacing(const std::filesystem::path& from,
                                                                const std::filesystem::path& to);

// Deletes `root` and everything below it through descriptors opened relative
// to their parents, so a link swapped in is removed as a link and never
// followed. A mount point met inside (or `root` being one) stops the deletion
// with an error of kind Other, leaving whatever was not deleted yet.
std::expected<void, IoError> remove_directory_tree(const std::filesystem::path& root);

}  // namespace zoq
