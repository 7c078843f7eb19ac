// Directory trees judged and walked without following links and without
// crossing into another mounted file system: what is at a path, and a walk of
// a tree's entries (moving and deleting trees: installation_tree.hpp).
//
// A mount point is a directory on another device than its parent, or one
// that statx marks as a mount root (a bind mount of the same file system).
// The walk never enters one; it reports it.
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

}  // namespace zoq
