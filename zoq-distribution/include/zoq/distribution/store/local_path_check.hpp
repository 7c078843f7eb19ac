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
#include <string>
#include <unordered_set>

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

}  // namespace zoq::distribution
