#include "zoq/distribution/store/local_path_check.hpp"

#include <string>
#include <vector>

#include "zoq/base/file_metadata.hpp"
#include "zoq/base/path_components.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/try.hpp"

namespace zoq::distribution {

namespace {

std::expected<FileMetadata, DistributionError> examine(const std::filesystem::path& path) {
  auto found = metadata_no_follow(path);
  if (!found) return std::unexpected(DistributionError(std::move(found.error())));
  if (!*found) return std::unexpected(DistributionError(IoError::from_errno(ENOENT)));
  return **found;
}

}  // namespace

std::expected<void, DistributionError> check_local_path(const std::filesystem::path& path, bool expect_directory) {
  const std::string_view text = path.native();
  const std::vector<std::string_view> parts = path_components(text);
  bool has_parent_step = false;
  for (const auto part : parts) has_parent_step = has_parent_step || part == "..";
  if (text.empty() || text.front() != '/' || has_parent_step) {
    return std::unexpected(DistributionError::invalid("invalid local plugin path: " + path_display(path)));
  }
  // parts[0] is "/": ancestors are "/" + parts[1..k) for k = n-1 down to 2.
  std::vector<std::string> ancestors;
  std::string prefix;
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    prefix += '/';
    prefix += parts[i];
    ancestors.push_back(prefix);
  }
  std::uint64_t parent_device = 0;
  bool have_parent = false;
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    const std::filesystem::path ancestor(*it);
    const FileMetadata info = ZOQ_TRY(examine(ancestor));
    if (info.type != FileType::Directory) {
      return std::unexpected(
          DistributionError::invalid("plugin path crosses a link or non-directory: " + path_display(ancestor)));
    }
    if (!have_parent) {
      parent_device = info.device;
      have_parent = true;
    }
  }
  const FileMetadata self = ZOQ_TRY(examine(path));
  const bool right_kind = expect_directory ? self.type == FileType::Directory : self.type == FileType::Regular;
  // A directory on another file system than its parent is a mount point, not part of the tree.
  const bool mount_point = self.type == FileType::Directory && have_parent && self.device != parent_device;
  if (!right_kind || mount_point) {
    return std::unexpected(DistributionError::invalid("unexpected local plugin path type: " + path_display(path)));
  }
  return {};
}

}  // namespace zoq::distribution
