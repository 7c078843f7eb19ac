// The package store's layout under `data/package-store`: immutable object
// directories objects/<digest>-<uuid>, one record and one install lock per
// digest in `inventory`, lease markers in `leases`, objects being deleted in
// `trash`, pin markers in `pins`, and the store-wide `maintenance.lock`.
//
// A PackageStore is only the canonical root; it holds no handle and is opened
// afresh by each command. Blocking; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"

namespace zoq::distribution {

inline constexpr std::string_view kStoreObjects = "objects";
inline constexpr std::string_view kStoreInventory = "inventory";
inline constexpr std::string_view kStoreLeases = "leases";
inline constexpr std::string_view kStoreTrash = "trash";
inline constexpr std::string_view kStorePins = "pins";
inline constexpr std::string_view kPluginStagePrefix = ".zoq-plugin-stage-";
inline constexpr std::string_view kContentStagePrefix = ".zoq-content-stage-";
inline constexpr std::string_view kPluginArtifactFile = "zoqPluginArtifact.json";
inline constexpr std::string_view kContentPackageFile = "zoqContentPackage.json";
inline constexpr std::string_view kContentProjectDirectory = "project";

struct PackageStore {
  std::filesystem::path root;  // canonical
  std::filesystem::path objects() const { return root / kStoreObjects; }
  std::filesystem::path inventory() const { return root / kStoreInventory; }
  std::filesystem::path leases() const { return root / kStoreLeases; }
  std::filesystem::path trash() const { return root / kStoreTrash; }
  std::filesystem::path pins() const { return root / kStorePins; }
};

// Creates the root (with parents), resolves it to its canonical path (links
// above it are fine), checks it and creates and checks objects, inventory,
// leases, trash and pins in this order. A link or other non-directory in place
// of one of them: Invalid "unexpected local plugin path type: " + path.
std::expected<PackageStore, DistributionError> ensure_package_store(const std::filesystem::path& root);
// ensure_package_store of data/package-store.
std::expected<PackageStore, DistributionError> open_package_store_at_data_dir(const std::filesystem::path& data_dir);

// objects/<digest>-<directory>
std::filesystem::path store_object_path(const PackageStore& store, std::string_view digest,
                                        std::string_view directory);
// inventory/<digest>.json and inventory/<digest>.lock
std::filesystem::path store_record_path(const PackageStore& store, std::string_view digest);
std::filesystem::path store_install_lock_path(const PackageStore& store, std::string_view digest);
// pins/<digest>
std::filesystem::path store_pin_path(const PackageStore& store, std::string_view digest);
// leases/<object directory name>
std::filesystem::path store_lease_path(const PackageStore& store, std::string_view object_name);

struct ObjectDirectoryName {
  std::string digest;
  std::string uuid;  // canonical lowercase hyphenated
};

// Exactly <64 lowercase hex>-<canonical lowercase UUID> (101 bytes); anything
// else (upper case, braces, the 32-digit form) is no match, never an error.
std::optional<ObjectDirectoryName> parse_object_directory_name(std::string_view name);

}  // namespace zoq::distribution
