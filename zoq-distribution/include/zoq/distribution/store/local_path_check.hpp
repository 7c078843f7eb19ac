// The path-safety rule of every package store path and explicit local plugin
// root: absolute, no "..", every ancestor below "/" a real directory (no link,
// no file), and the path itself of the expected kind -- a directory, or a
// regular file -- and no link, FIFO, socket, device or mount point.
//
// Everything is examined with lstat, so nothing is followed or opened. A
// check is only a snapshot: callers still open with O_NOFOLLOW|O_NONBLOCK.
//
// Blocking; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "zoq/base/directory_tree.hpp"
#include "zoq/distribution/distribution_error.hpp"

namespace zoq::distribution {

// Errors: Invalid "invalid local plugin path: " + path; Io of an ancestor or
// of the path that cannot be examined (missing included); Invalid "plugin
// path crosses a link or non-directory: " + ancestor; Invalid "unexpected
// local plugin path type: " + path.
std::expected<void, DistributionError> check_local_path(const std::filesystem::path& path, bool expect_directory);

// The directories that checks of many paths in one tree have found sound, so
// each is examined once: only while the caller keeps the tree from changing
// (under the store lock), and for one run of checks. Checks running at once
// on several threads may share one.
class CheckedDirectories {
 public:
  bool contains(const std::string& directory) const {
    const std::lock_guard lock(mutex_);
    return known_.contains(directory);
  }
  void insert(std::string directory) {
    const std::lock_guard lock(mutex_);
    known_.insert(std::move(directory));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> known_;
};

// check_local_path, skipping the ancestors that `checked` holds and adding
// those it examines (and the path itself when it is a directory).
std::expected<void, DistributionError> check_local_path(const std::filesystem::path& path, bool expect_directory,
                                                        CheckedDirectories& checked);

// A directory that passed check_local_path as a directory, held open so the
// checks of the entries below it are made relative to it: one status call per
// component of the entry instead of a walk of every ancestor from "/".
class CheckedDirectory {
 public:
  // check_local_path(path, true, checked), then the open (no link followed).
  static std::expected<CheckedDirectory, DistributionError> open(std::filesystem::path path,
                                                                 CheckedDirectories& checked);

  const std::filesystem::path& path() const { return path_; }
  // check_local_path(path() / relative, expect_directory): the same refusals
  // and the same texts.
  std::expected<void, DistributionError> check(std::string_view relative, bool expect_directory) const;
  // Whether anything (of any kind) is at `relative`, the final link not followed.
  std::expected<bool, DistributionError> contains(std::string_view relative) const;
  // contains(relative) and, when something is there, check(relative,
  // expect_directory): false for nothing there. A single name is judged by
  // one status call.
  std::expected<bool, DistributionError> check_if_present(std::string_view relative, bool expect_directory) const;
  // CheckedDirectory::open(path() / relative): the same refusals and texts,
  // checked and opened relative to this directory.
  std::expected<CheckedDirectory, DistributionError> open_below(std::string_view relative) const;
  // check(relative, false), then the regular file opened for reading without
  // following a final link or waiting on a FIFO, relative to this directory.
  std::expected<FileDescriptor, DistributionError> open_file(std::string_view relative) const;
  // The same when check_if_present(relative, false), else nothing.
  std::expected<std::optional<FileDescriptor>, DistributionError> open_file_if_present(std::string_view relative) const;
  const OpenDirectory& directory() const { return directory_; }

 private:
  CheckedDirectory(std::filesystem::path path, std::string prefix, OpenDirectory directory)
      : path_(std::move(path)), prefix_(std::move(prefix)), directory_(std::move(directory)) {}
  std::filesystem::path path_;
  std::string prefix_;  // path_ joined from its components, as ancestors are shown
  OpenDirectory directory_;
};

}  // namespace zoq::distribution
