/*
 * Lists the signed content packages of one kind for a chosen engine installation and turns the
 * entries into JSON. The installation's build manifest and verified components are read first,
 * because each package is then judged against them. Every entry also records whether the store
 * already holds the package's object.
 */
#include "zoq/core/project/content_catalog.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "zoq/base/try.hpp"
#include "zoq/core/maintenance/installation_receipt.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/distribution/content/content_package_rules.hpp"
#include "zoq/distribution/content/signed_content_package.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::core::project {

namespace dist = distribution;

std::expected<std::vector<ContentCatalogEntry>, ProjectError> build_content_catalog(
    const ApplicationState& state, const dist::repository::TrustedRepository& repository, std::int64_t installation_id,
    dist::ContentKind kind) {
  const storage::InstallationRecord installation =
      ZOQ_TRY(storage::storage_get_installation(state.pool, installation_id));
  const std::filesystem::path binary_dir = installation.binary_dir;
  const dist::BuildManifest build = ZOQ_TRY(read_engine_build_manifest(binary_dir));
  std::optional<std::filesystem::path> sdk_root;
  if (installation.sdk_root) sdk_root = *installation.sdk_root;
  // The components come from the verified receipt, and the compatibility check below relies on
  // them. A failure here ends the whole listing, not just one entry.
  const auto components = ZOQ_TRY(maintenance::verify_installation_receipt(binary_dir, sdk_root, build));
  const dist::PackageStore store = ZOQ_TRY(dist::open_package_store_at_data_dir(state.paths.data));

  std::vector<ContentCatalogEntry> entries;
  std::vector<dist::VerifiedContentPackage> packages = ZOQ_TRY(dist::list_signed_content(repository, kind));
  for (dist::VerifiedContentPackage& package : packages) {
    ContentCatalogEntry entry{package.content.id,
                              std::move(package.content.version),
                              std::move(package.content.name),
                              std::move(package.manifest.sha256),
                              package.content.required_components,
                              package.content.archive.target.size,
                              std::nullopt,
                              false};
    // An unsuitable package stays in the list with the reason as text; an empty `incompatibility`
    // means that it suits this engine.
    if (auto suits = dist::check_content_engine_compatibility(package.content, build, components); !suits)
      entry.incompatibility = suits.error().display();
    // A failed store lookup aborts the catalog, so `installed` does not turn an error into "not
    // installed".
    entry.installed = ZOQ_TRY(dist::store_has_authenticated_object(store, entry.digest));
    entries.push_back(std::move(entry));
  }
  // Ids ascend, and within one id the version that ranks higher in listing order comes first. If
  // 1.1 ranks above 1.0, then a 1.0, b 2.0, a 1.1 becomes a 1.1, a 1.0, b 2.0. Entries that
  // compare equal keep the order the repository gave them.
  std::stable_sort(entries.begin(), entries.end(), [](const ContentCatalogEntry& a, const ContentCatalogEntry& b) {
    if (a.id != b.id) return a.id < b.id;
    return dist::compare_listing_order(a.version, b.version) > 0;
  });
  return entries;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
nlohmann::ordered_json to_json(const ContentCatalogEntry& entry) {
  nlohmann::ordered_json j;
  j["id"] = entry.id;
  j["version"] = entry.version.text();
  j["name"] = entry.name;
  j["digest"] = entry.digest;
  j["required_components"] = entry.required_components;
  j["archive_bytes"] = entry.archive_bytes;
  // The key is written in either case, with null for a package that suits the engine.
  j["incompatibility"] = entry.incompatibility ? nlohmann::ordered_json(*entry.incompatibility) : nullptr;
  j["installed"] = entry.installed;
  return j;
}

}  // namespace zoq::core::project
