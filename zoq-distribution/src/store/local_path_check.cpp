/*
 * Checks that a local path runs through directories or mount points to an entry of the wanted
 * kind. Two routes give the answer: check_local_path takes an absolute path and examines it from
 * its components, while a CheckedDirectory keeps a directory open that passed that check and
 * inspects names relative to it. Relative text that is not plain falls back to the joined absolute
 * path. A CheckedDirectories set passed from call to call spares ancestors that already passed
 * from being examined again.
 */
#include "zoq/distribution/store/local_path_check.hpp"

#include <optional>
#include <string>
#include <vector>

#include "zoq/base/directory_tree.hpp"
#include "zoq/base/file_metadata.hpp"
#include "zoq/base/path_components.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/try.hpp"

namespace zoq::distribution {

namespace {

// Turns absence into an ENOENT error, so callers get either a kind or an error and need no third
// case.
std::expected<NodeKind, DistributionError> examine(const std::filesystem::path& path) {
  const auto found = ZOQ_TRY(inspect_node(path));
  if (!found) return std::unexpected(DistributionError(IoError::from_errno(ENOENT)));
  return *found;
}

// The components of a plain relative path ("a/b"), or nothing for anything
// else ("", "/a", "a//b", "./a", "a/..", "a/"), which takes the full check.
std::optional<std::vector<std::string_view>> plain_components(std::string_view relative) {
  // The parts are views into the caller's text, which has to outlive them. For "a/b" the first
  // round takes "a" and drops two characters, and the second finds no slash and returns with "b".
  // For "a/" the second round meets an empty part and gives up.
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.push_back(part);
    if (slash == std::string_view::npos) return parts;
    relative.remove_prefix(slash + 1);
  }
}

}  // namespace

std::expected<CheckedDirectory, DistributionError> CheckedDirectory::open(std::filesystem::path path,
                                                                          CheckedDirectories& checked) {
  // Runs before the open, so a path that is missing, crosses a link or is not a directory ends
  // here.
  ZOQ_TRY(check_local_path(path, true, checked));
  std::string prefix;
  const std::vector<std::string_view> parts = path_components(path.native());
  // parts[0] is "/", hence the start at 1. The prefix is rebuilt from the components and may
  // differ from the spelling kept in path_. For "/" it stays empty, so that appending '/' and a
  // name still gives a single slash; only the open needs "/" itself.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    prefix += '/';
    prefix += parts[i];
  }
  OpenDirectory directory = ZOQ_TRY(OpenDirectory::open(prefix.empty() ? std::string("/") : prefix));
  return CheckedDirectory(std::move(path), std::move(prefix), std::move(directory));
}

std::expected<void, DistributionError> CheckedDirectory::check(std::string_view relative,
                                                               bool expect_directory) const {
  const auto parts = plain_components(relative);
  if (!parts) return check_local_path(path_ / relative, expect_directory);
  std::string walked;
  // The device of the directory that holds the next name. It moves on with every step, because an
  // ancestor may be a mount point with a device of its own.
  std::uint64_t device = directory_.device();
  for (std::size_t i = 0; i < parts->size(); ++i) {
    if (i) walked += '/';
    walked += (*parts)[i];
    const auto node = ZOQ_TRY(directory_.inspect(walked.c_str(), device));
    // A name missing at any depth is an error here; check_if_present is the variant that tolerates
    // absence.
    if (!node) return std::unexpected(DistributionError(IoError::from_errno(ENOENT)));
    if (i + 1 < parts->size()) {
      // A mounted ancestor is fine, as above the directory.
      if (node->kind != NodeKind::Directory && node->kind != NodeKind::MountPoint) {
        return std::unexpected(DistributionError::invalid("plugin path crosses a link or non-directory: " +
                                                          path_display(std::filesystem::path(prefix_ + '/' + walked))));
      }
      device = node->device;
    } else if (node->kind != (expect_directory ? NodeKind::Directory : NodeKind::Regular)) {
      // The last name is judged more strictly than those before it: a mount point may be crossed
      // but does not count as the wanted directory.
      return std::unexpected(
          DistributionError::invalid("unexpected local plugin path type: " + path_display(path_ / relative)));
    }
  }
  return {};
}

// Answers presence only and does not judge the kind of entry, so a true result still needs check
// before the entry is used. Absence is false, while a failed lookup is an error.
std::expected<bool, DistributionError> CheckedDirectory::contains(std::string_view relative) const {
  const auto parts = plain_components(relative);
  if (!parts || parts->size() != 1) {
    const auto found = ZOQ_TRY(metadata_no_follow(path_ / relative));
    return found.has_value();
  }
  const auto found = ZOQ_TRY(directory_.inspect(std::string(relative).c_str(), directory_.device()));
  return found.has_value();
}

// Returns false only for an absent entry; one that is present with the wrong kind is an error. A
// single plain name needs just one inspection for both questions.
std::expected<bool, DistributionError> CheckedDirectory::check_if_present(std::string_view relative,
                                                                         bool expect_directory) const {
  const auto parts = plain_components(relative);
  if (!parts || parts->size() != 1) {
    // Presence is asked first because check reports a missing entry as ENOENT, which could not be
    // told from other failures by a plain false.
    const bool present = ZOQ_TRY(contains(relative));
    if (!present) return false;
    ZOQ_TRY(check(relative, expect_directory));
    return true;
  }
  const auto node = ZOQ_TRY(directory_.inspect(std::string(relative).c_str(), directory_.device()));
  if (!node) return false;
  if (node->kind != (expect_directory ? NodeKind::Directory : NodeKind::Regular)) {
    return std::unexpected(
        DistributionError::invalid("unexpected local plugin path type: " + path_display(path_ / relative)));
  }
  return true;
}

std::expected<std::optional<FileDescriptor>, DistributionError> CheckedDirectory::open_file_if_present(
    std::string_view relative) const {
  const bool present = ZOQ_TRY(check_if_present(relative, false));
  if (!present) return std::optional<FileDescriptor>{};
  if (!plain_components(relative)) {
    // LinkRule::Refuse repeats the demand at the open itself, as the entry may have changed since
    // it was checked.
    std::optional<FileDescriptor> file = ZOQ_TRY(open_regular_file_for_reading(path_ / relative, LinkRule::Refuse));
    return file;
  }
  // The copy into a string supplies the terminating zero that a string_view does not promise.
  std::optional<FileDescriptor> file =
      ZOQ_TRY(directory_.open_file_for_reading(std::string(relative).c_str(), LinkRule::Refuse));
  return file;
}

std::expected<CheckedDirectory, DistributionError> CheckedDirectory::open_below(std::string_view relative) const {
  const auto parts = plain_components(relative);
  if (!parts) {
    // Starts with an empty set, so every ancestor of the joined path is examined afresh.
    CheckedDirectories checked;
    return open(path_ / relative, checked);
  }
  ZOQ_TRY(check(relative, true));
  const std::string name(relative);
  OpenDirectory below = ZOQ_TRY(directory_.open_below(name.c_str()));
  // The new prefix extends this one: "/a" with "b/c" becomes "/a/b/c", and the empty prefix of the
  // root becomes "/b/c".
  return CheckedDirectory(path_ / relative, prefix_ + '/' + name, std::move(below));
}

std::expected<FileDescriptor, DistributionError> CheckedDirectory::open_file(std::string_view relative) const {
  // Unlike open_file_if_present, a missing file fails here.
  ZOQ_TRY(check(relative, false));
  if (!plain_components(relative)) return ZOQ_TRY(open_regular_file_for_reading(path_ / relative, LinkRule::Refuse));
  return ZOQ_TRY(directory_.open_file_for_reading(std::string(relative).c_str(), LinkRule::Refuse));
}

std::expected<void, DistributionError> check_local_path(const std::filesystem::path& path, bool expect_directory) {
  CheckedDirectories checked;
  return check_local_path(path, expect_directory, checked);
}

std::expected<void, DistributionError> check_local_path(const std::filesystem::path& path, bool expect_directory,
                                                        CheckedDirectories& checked) {
  const std::string_view text = path.native();
  const std::vector<std::string_view> parts = path_components(text);
  bool has_parent_step = false;
  for (const auto part : parts) has_parent_step = has_parent_step || part == "..";
  // A ".." is refused instead of resolved, since after a link the parent on disk need not be the
  // parent in the text.
  if (text.empty() || text.front() != '/' || has_parent_step) {
    return std::unexpected(DistributionError::invalid("invalid local plugin path: " + path_display(path)));
  }
  // parts[0] is "/"; the ancestors below it, nearest first. A mounted
  // ancestor is fine: /home and /tmp often are.
  std::vector<std::string> ancestors;
  std::string prefix;
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    prefix += '/';
    prefix += parts[i];
    ancestors.push_back(prefix);
  }
  // Every ancestor of a known directory is known too.
  auto known = ancestors.rbegin();
  while (known != ancestors.rend() && !checked.contains(*known)) ++known;
  // Examines only what lies nearer than the closest known ancestor. For "/a/b/c/f" with "/a/b" in
  // the set, just "/a/b/c" is examined; with an empty set it is "/a/b/c", "/a/b" and "/a".
  for (auto it = ancestors.rbegin(); it != known; ++it) {
    const std::filesystem::path ancestor(*it);
    const NodeKind kind = ZOQ_TRY(examine(ancestor));
    if (kind != NodeKind::Directory && kind != NodeKind::MountPoint) {
      return std::unexpected(
          DistributionError::invalid("plugin path crosses a link or non-directory: " + path_display(ancestor)));
    }
  }
  // The last component from the components too: lstat of "link/" or
  // "link/." would follow the link.
  const std::filesystem::path last = parts.size() > 1 ? prefix + '/' + std::string(parts.back()) : std::string("/");
  // The path's own entry is examined on every call, even when the set already holds it.
  const NodeKind self = ZOQ_TRY(examine(last));
  if (self != (expect_directory ? NodeKind::Directory : NodeKind::Regular)) {
    return std::unexpected(DistributionError::invalid("unexpected local plugin path type: " + path_display(path)));
  }
  // Entries are added only after the whole path has passed. Adding them one by one, nearest first,
  // could leave a directory in the set whose own ancestor then failed, and the search above relies
  // on that never happening.
  for (auto it = ancestors.rbegin(); it != known; ++it) checked.insert(std::move(*it));
  if (expect_directory) checked.insert(std::string(text));
  return {};
}

}  // namespace zoq::distribution
