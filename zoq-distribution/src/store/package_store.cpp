/*
 * Creates and checks the store's directory layout and builds the paths inside it. The root is
 * created, made canonical and checked before its subdirectories get the same treatment, so a
 * PackageStore returned from here has passed every check. The path helpers only join names and do
 * not touch the disk.
 */
#include "zoq/distribution/store/package_store.hpp"

#include "zoq/base/canonical_path.hpp"
#include "zoq/base/directories.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/distribution/store/local_path_check.hpp"
#include "zoq/distribution/store/package_digest.hpp"

namespace zoq::distribution {

std::expected<PackageStore, DistributionError> ensure_package_store(const std::filesystem::path& root) {
  ZOQ_TRY(create_private_directories(root));
  // The later checks refuse links on the way, so links in the root's own path are resolved here
  // first.
  auto canonical = ZOQ_TRY(canonicalize(root));
  PackageStore store{std::move(canonical)};
  ZOQ_TRY(check_local_path(store.root, true));
  for (const std::string_view name : {kStoreObjects, kStoreInventory, kStoreLeases, kStoreTrash, kStorePins}) {
    const std::filesystem::path directory = store.root / name;
    // A link in place of the directory counts as one to create_private_directories; the check refuses it.
    if (auto created = create_private_directories(directory); !created) {
      // AlreadyExists is not final: the check below decides whether what stands there is a
      // directory.
      if (created.error().kind() != IoErrorKind::AlreadyExists) return std::unexpected(DistributionError(created.error()));
    }
    ZOQ_TRY(check_local_path(directory, true));
  }
  return store;
}

std::expected<PackageStore, DistributionError> open_package_store_at_data_dir(const std::filesystem::path& data_dir) {
  return ensure_package_store(package_store_root(data_dir));
}

std::filesystem::path store_object_path(const PackageStore& store, std::string_view digest,
                                        std::string_view directory) {
  std::string name(digest);
  name += '-';
  name += directory;
  return store.objects() / name;
}

std::filesystem::path store_record_path(const PackageStore& store, std::string_view digest) {
  return store.inventory() / (std::string(digest) + ".json");
}

std::filesystem::path store_install_lock_path(const PackageStore& store, std::string_view digest) {
  return store.inventory() / (std::string(digest) + ".lock");
}

std::filesystem::path store_pin_path(const PackageStore& store, std::string_view digest) {
  return store.pins() / std::string(digest);
}

// Takes the whole object name, not just the digest as the record, lock and pin paths do.
std::filesystem::path store_lease_path(const PackageStore& store, std::string_view object_name) {
  return store.leases() / std::string(object_name);
}

std::optional<ObjectDirectoryName> parse_object_directory_name(std::string_view name) {
  // 64 digest characters, a dash and a 36-character UUID make 101. The length test comes first,
  // which keeps name[64] in range.
  if (name.size() != 101 || name[64] != '-') return std::nullopt;
  const std::string_view digest = name.substr(0, 64);
  const std::string_view rest = name.substr(65);
  if (!is_package_digest(digest)) return std::nullopt;
  const auto uuid = parse_uuid(rest);
  // Formatting the UUID back and comparing admits only its canonical spelling, so two different
  // names cannot stand for the same object.
  if (!uuid || format_uuid(*uuid) != rest) return std::nullopt;
  return ObjectDirectoryName{std::string(digest), std::string(rest)};
}

}  // namespace zoq::distribution
