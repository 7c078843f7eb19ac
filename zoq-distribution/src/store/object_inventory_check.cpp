#include "zoq/distribution/store/object_inventory_check.hpp"

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "zoq/base/blocking_for_each.hpp"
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
  // The caller holds the store lock, so a directory found sound once stays so
  // for this check.
  CheckedDirectories checked;
  std::map<std::string, Kind, ComponentOrder> expected;
  for (const std::string& path : metadata) expected.emplace(path, Kind::File);
  // Overlaps with the metadata are found first, without touching the disk;
  // then the files up to the first overlap are checked and hashed many at
  // once, each opened only after its own path passed. The first failure in
  // inventory order is the one reported, as when each file was checked,
  // entered and then hashed in turn.
  std::optional<DistributionError> refused;
  std::size_t listed = 0;
  for (; listed < inventory.size(); ++listed) {
    if (!expected.emplace(inventory[listed].path, Kind::File).second) {
      refused = DistributionError::invalid("package inventory overlaps its metadata");
      break;
    }
  }
  // The overlapping entry's path is still checked before the overlap counts.
  const std::size_t examined = refused ? listed + 1 : listed;
  std::vector<std::optional<DistributionError>> failed(examined);
  const auto hashed = run_blocking_for_each(examined, [&](std::size_t i) {
    if (auto sound = check_local_path(root / inventory[i].path, false, checked); !sound) {
      failed[i] = std::move(sound).error();
    } else if (i < listed) {
      if (auto matches = file_matches_inventory(root / inventory[i].path, inventory[i]); !matches) {
        failed[i] = std::move(matches).error();
      }
    }
  });
  // Only an exception escapes a hash; it stays one.
  if (!hashed) throw std::runtime_error(hashed.error().display());
  for (auto& failure : failed) {
    if (failure) return std::unexpected(std::move(*failure));
  }
  if (refused) return std::unexpected(std::move(*refused));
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
      ZOQ_TRY(check_local_path(root / relative, kind == Kind::Directory, checked));
      if (kind == Kind::Directory) stack.push_back(std::move(relative));
    }
  }
  if (!expected.empty()) {
    return std::unexpected(DistributionError::invalid("installed package is missing inventory paths"));
  }
  return {};
}

}  // namespace zoq::distribution
