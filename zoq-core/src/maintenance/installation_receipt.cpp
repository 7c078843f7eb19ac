/*
 * Lists the components installed with a build, taking them from the receipt when there is one and
 * otherwise inferring them from the entry point files found on disk.
 */
#include "zoq/core/maintenance/installation_receipt.hpp"

#include "zoq/base/file_status.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/install/installed_release.hpp"
#include "zoq/distribution/release/installation_manifest.hpp"
#include "zoq/distribution/store/store_files.hpp"

namespace zoq::core::maintenance {

std::expected<std::vector<std::string>, ProjectError> verify_installation_receipt(
    const std::filesystem::path& binary_dir, const std::optional<std::filesystem::path>& sdk_root,
    const distribution::BuildManifest& build) {
  const std::filesystem::path receipt_path =
      (sdk_root ? *sdk_root : binary_dir) / std::string(distribution::kReceiptFileName);
  if (auto present = file_type(receipt_path, LinkRule::Follow); !present) {
    // Just a missing receipt leads to the fallback. Any other failure to look at it is returned,
    // so a receipt that cannot be reached is not mistaken for none.
    if (present.error().kind() != IoErrorKind::NotFound) return std::unexpected(ProjectError(present.error()));
    std::vector<std::string> components;
    for (const auto& [name, entry] : build.entry_points)
      if (is_regular_file_at(binary_dir / entry.path, LinkRule::Follow)) components.push_back(entry.component);
    return components;
  }
  const std::string text = ZOQ_TRY(distribution::read_metadata_file_1mib(receipt_path));
  distribution::InstallationManifest receipt = ZOQ_TRY(distribution::read_installation_manifest(text));
  // The component list is handed out only when the recorded build equals the given one, so a
  // receipt left by a different build is an error.
  if (!(receipt.build == build))
    return std::unexpected(ProjectError::invalid("the Engine build no longer matches its installation receipt"));
  return std::move(receipt.components);
}

}  // namespace zoq::core::maintenance
