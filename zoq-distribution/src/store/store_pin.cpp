/*
 * Pins or unpins a package through a file whose presence is the pin, under the exclusive
 * maintenance lock. Asking for the state that already holds succeeds without a change.
 */
#include "zoq/distribution/store/store_pin.hpp"

#include "zoq/base/file_metadata.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/local_path_check.hpp"
#include "zoq/distribution/store/store_files.hpp"

namespace zoq::distribution {

std::expected<void, DistributionError> store_set_pin(const PackageStore& store, std::string_view digest, bool pinned) {
  const LockFile lock = ZOQ_TRY(open_store_maintenance_lock(store, true));
  const auto record = ZOQ_TRY(store_find_installed_object(store, digest));
  const bool installed = record.has_value();
  const std::filesystem::path pin = store_pin_path(store, digest);
  const auto present = ZOQ_TRY(metadata_no_follow(pin));
  if (!present) {
    if (!pinned) return {};
    // Only adding a pin needs an installed package; an existing pin can be removed after its
    // package is gone.
    if (!installed) return std::unexpected(DistributionError::invalid("only installed packages can be pinned"));
    return write_new_file(pin, "");
  }
  // Checked for both requests, so a bad pin path is not reported as pinned.
  ZOQ_TRY(check_local_path(pin, false));
  if (pinned) return {};
  ZOQ_TRY(remove_file(pin));
  return {};
}

}  // namespace zoq::distribution
