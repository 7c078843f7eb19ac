#include "zoq/distribution/store/object_inventory_check.hpp"

#include <map>
#include <vector>

#include "zoq/base/directory_listing.hpp"
#include "zoq/base/path_components.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/install/file_matches_inventory.hpp"
#include "zoq/distribution/store/local_path_check.hpp"

namespace zoq::distribution {

namespace {

enum class Kind { File, Directory };

struct ComponentOrder {
  bool operator()(const std::string& a, const std::string& b) const { return compare_path_components(a, b) < 0; }
};

std::string join_relative(const std::string& parent, std::string_view name) {
  return parent.empty() ? std::string(name) : parent + "/" + std::string(name);
}

}  // namespace

std::expected<void, DistributionError> store_check_object_inventory(const std::filesystem::path& root,
                                                                    std::span<const FileEntry> inventory,
                                                                    std::span<const std::string> metadata) {
  std::map<std::string, Kind, ComponentOrder> expected;
  for (const std::string& path : metadata) expected.emplace(path, Kind::File);
  for (const FileEntry& entry : inventory) {
    const std::filesystem::path full = root / entry.path;
    ZOQ_TRY(check_local_path(full, false));
    ZOQ_TRY(file_matches_inventory(full, entry));
    if (!expected.emplace(entry.path, Kind::File).second) {
      return std::unexpected(DistributionError::invalid("package inventory overlaps its metadata"));
    }
  }
  std::vector<std::string> files;
  files.reserve(expected.size());
  for (const auto& [path, kind] : expected) files.push_back(path);
  for (const std::string& path : files) {
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      const auto [it, inserted] = expected.emplace(path.substr(0, slash), Kind::Directory);
      if (!inserted && it->second == Kind::File) {
        return std::unexpected(DistributionError::invalid("package inventory overlaps a metadata directory"));
      }
    }
  }
  std::vector<std::string> stack{std::string()};
  while (!stack.empty()) {
    const std::string directory = std::move(stack.back());
    stack.pop_back();
    const auto entries = ZOQ_TRY(list_directory(directory.empty() ? root : root / directory));
    for (const DirectoryEntry& entry : entries) {
      std::string relative = join_relative(directory, entry.name);
      const auto found = expected.find(relative);
      if (found == expected.end()) {
        return std::unexpected(DistributionError::invalid("unlisted path in installed package: " +
                                                            path_display(std::filesystem::path(relative))));
      }
      const Kind kind = found->second;
      expected.erase(found);
      ZOQ_TRY(check_local_path(root / relative, kind == Kind::Directory));
      if (kind == Kind::Directory) stack.push_back(std::move(relative));
    }
  }
  if (!expected.empty()) {
    return std::unexpected(DistributionError::invalid("installed package is missing inventory paths"));
  }
  return {};
}

}  // namespace zoq::distribution
