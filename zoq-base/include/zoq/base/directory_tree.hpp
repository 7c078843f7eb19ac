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

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq {

enum class NodeKind { Regular, Directory, MountPoint, Link, Other };

// What is at `path` itself (a final link is not followed); nothing when the
// path does not exist (ENOENT, ENOTDIR).
std::expected<std::optional<NodeKind>, IoError> inspect_node(const std::filesystem::path& path);

// A directory opened without following a final link, and the device it is
// on: entries below it are judged by one status call each, relative to it,
// instead of a walk from "/" per entry.
class OpenDirectory {
 public:
  // Errors: the open (a link or non-directory included) or its status.
  static std::expected<OpenDirectory, IoError> open(const std::filesystem::path& path);

  struct Node {
    NodeKind kind;
    std::uint64_t device;
  };
  // What is at `relative` (no leading '/', no "..") below this directory,
  // the final component not followed; a directory on another device than
  // `parent_device` (the device of the entry's parent) or a mount root is a
  // MountPoint. Nothing when it does not exist (ENOENT, ENOTDIR).
  std::expected<std::optional<Node>, IoError> inspect(const char* relative, std::uint64_t parent_device) const;
  // The directory at `relative` below this one, opened as open() does.
  std::expected<OpenDirectory, IoError> open_below(const char* relative) const;
  // The regular file at `relative` below this one, as
  // open_regular_file_for_reading opens it.
  std::expected<FileDescriptor, IoError> open_file_for_reading(const char* relative, LinkRule links) const;
  std::uint64_t device() const { return device_; }
  // For the calls at a path below this directory (openat and its kin).
  int descriptor() const { return fd_.get(); }

 private:
  OpenDirectory(FileDescriptor fd, std::uint64_t device) : fd_(std::move(fd)), device_(device) {}
  FileDescriptor fd_;
  std::uint64_t device_ = 0;
};

// Visits every entry below `root` (not `root` itself): the directory pushed
// last is listed next, entries in the order the file system lists them, each
// with its path relative to `root` ("a/b") and its kind. Only `Directory`
// entries are entered. A visit returning false ends the walk (success).
// Errors: opening or reading a directory, reading an entry's status.
std::expected<void, IoError> walk_directory_tree(
    const std::filesystem::path& root, const std::function<bool(std::string_view relative, NodeKind kind)>& visit);

}  // namespace zoq
