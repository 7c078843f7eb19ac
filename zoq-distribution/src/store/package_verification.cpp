/*
 * Re-checks one installed package while holding the store's maintenance lock in shared mode. The
 * installation record gives the object directory, and the files found there decide between the
 * content check and the plugin inventory check.
 */
#include "zoq/distribution/store/package_verification.hpp"

#include "zoq/base/file_metadata.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/store/content_object_install.hpp"
#include "zoq/distribution/store/installed_plugin_object.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/local_path_check.hpp"
#include "zoq/distribution/store/object_inventory_check.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"

namespace zoq::distribution {

std::expected<void, DistributionError> store_verify_package(const PackageStore& store, std::string_view digest) {
  const LockFile lock = ZOQ_TRY(open_store_maintenance_lock(store, false));
  const auto record = ZOQ_TRY(store_find_installed_object(store, digest));
  // A record whose repository set is empty counts as not installed.
  ZOQ_TRY(ensure_metadata(record && !record->repositories.empty(),
                          "Package has no current authenticated installation receipt."));
  const std::filesystem::path object = store_object_path(store, digest, record->directory.unchecked_text());
  ZOQ_TRY(check_local_path(object, true));
  // The presence of this file tells a plugin object from a content object.
  const auto artifact = ZOQ_TRY(metadata_no_follow(object / kPluginArtifactFile));
  if (!artifact) {
    const auto content = ZOQ_TRY(store_verify_content_object(store, digest));
    return ensure_metadata(content.has_value(), "Package disappeared during verification.");
  }
  const InstalledPluginObject plugin = ZOQ_TRY(read_installed_plugin_object(object, digest));
  // Installation writes these two files itself instead of extracting them from the archive, so
  // they are named beside the inventory.
  const std::string metadata[] = {std::string(kPluginArtifactFile), plugin.artifact.plugin_manifest.path};
  return store_check_object_inventory(object, plugin.artifact.inventory, metadata);
}

}  // namespace zoq::distribution
