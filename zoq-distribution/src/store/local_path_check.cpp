#include "zoq/distribution/store/local_path_check.hpp"

#include <string>
#include <vector>

#include "zoq/base/directory_tree.hpp"
#include "zoq/base/path_components.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/try.hpp"

namespace zoq::distribution {

namespace {

std::expected<NodeKind, DistributionError> examine(const std::filesystem::path& path) {
  const auto found = ZOQ_TRY(inspect_node(path));
  if (!found) return std::unexpected(DistributionError(IoError::from_errno(ENOENT)));
  return *found;
}

}  // namespace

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
  const NodeKind self = ZOQ_TRY(examine(last));
  if (self != (expect_directory ? NodeKind::Directory : NodeKind::Regular)) {
    return std::unexpected(DistributionError::invalid("unexpected local plugin path type: " + path_display(path)));
  }
  for (auto it = ancestors.rbegin(); it != known; ++it) checked.insert(std::move(*it));
  if (expect_directory) checked.insert(std::string(text));
  return {};
}

}  // namespace zoq::distribution
