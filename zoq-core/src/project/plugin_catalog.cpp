/*
 * Lists the plugin packages of a signed index for one engine installation, writes that list as
 * JSON, and plans or carries out the acquisition of a chosen plugin. Both the listing and the
 * acquisition go from the installation record to its binary directory and the build manifest
 * there, which the compatibility check and the resolution are judged against. Acquisition takes
 * two calls: without a confirmed fingerprint it returns the plan, and with one it resolves afresh
 * and installs only if the new plan has that fingerprint.
 */
#include "zoq/core/project/plugin_catalog.hpp"

#include <algorithm>

#include "zoq/base/try.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/plugin_resolution.hpp"
#include "zoq/distribution/plugin/project_requirements.hpp"
#include "zoq/distribution/plugin/signed_plugin_index.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/locked_plugin_acquisition.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::core::project {

namespace dist = distribution;

// Sorts by id, then entries without an incompatibility first, then the higher version first, then
// by digest so that two packages of one version still have a fixed order. Compatibility outranks
// version: with 1.2.0 usable and 2.0.0 incompatible, 1.2.0 is listed above 2.0.0.
bool compare_plugin_catalog_entries(const PluginCatalogEntry& a, const PluginCatalogEntry& b) {
  if (a.manifest.id != b.manifest.id) return a.manifest.id < b.manifest.id;
  if (a.incompatibility.has_value() != b.incompatibility.has_value()) return !a.incompatibility.has_value();
  const auto order = dist::compare_listing_order(a.manifest.version, b.manifest.version);
  if (order != 0) return order > 0;
  return a.digest < b.digest;
}

std::string plugin_catalog_to_json(const std::vector<PluginCatalogEntry>& entries) {
  std::string out = "[";
  for (const PluginCatalogEntry& entry : entries) {
    // The opening bracket alone is one character, so the first entry gets no comma, and an empty
    // list comes out as [].
    if (out.size() > 1) out += ',';
    out += "{\"manifest\":" + dist::write_compact_json(entry.manifest);
    out += ",\"native\":" + dist::write_compact_json(entry.native);
    out += ",\"digest\":" + dist::write_compact_json(entry.digest);
    out += ",\"incompatibility\":";
    out += entry.incompatibility ? dist::write_compact_json(*entry.incompatibility) : std::string("null");
    out += entry.installed ? ",\"installed\":true" : ",\"installed\":false";
    out += ",\"archive_bytes\":" + std::to_string(entry.archive_bytes);
    out += ",\"installed_bytes\":" + std::to_string(entry.installed_bytes) + "}";
  }
  return out + "]";
}

std::expected<std::vector<PluginCatalogEntry>, ProjectError> build_plugin_catalog(
    const ApplicationState& application, const dist::repository::TrustedRepository& repository,
    std::int64_t installation, bool include_other_builds) {
  const storage::InstallationRecord record = ZOQ_TRY(storage::storage_get_installation(application.pool, installation));
  const dist::BuildManifest build = ZOQ_TRY(read_engine_build_manifest(record.binary_dir));
  const dist::PackageStore store = ZOQ_TRY(dist::open_package_store_at_data_dir(application.paths.data));
  auto index = ZOQ_TRY(dist::load_signed_plugin_index(repository, build, include_other_builds));

  std::vector<PluginCatalogEntry> entries;
  entries.reserve(index.size());
  for (dist::VerifiedPluginPackage& package : index) {
    PluginCatalogEntry entry;
    // Asked by artifact digest, so it has to come before the digest is moved out of the package
    // below.
    entry.installed = ZOQ_TRY(dist::store_has_authenticated_object(store, package.artifact_target.sha256));
    // An incompatible package stays in the catalog and carries the reason as text; it does not
    // fail the listing.
    if (auto compatible = dist::check_artifact_compatibility(package.artifact, package.manifest, build); !compatible)
      entry.incompatibility = compatible.error().display();
    // Sizes come from signed metadata, each at most 2^53 - 1, in bounded
    // numbers: the sum cannot wrap.
    entry.archive_bytes = package.artifact.archive.target.size;
    for (const dist::FileEntry& file : package.artifact.inventory) entry.installed_bytes += file.size;
    // The moves come last because the compatibility check and the size sum above still read the
    // artifact and the manifest.
    entry.digest = std::move(package.artifact_target.sha256);
    entry.native = std::move(package.artifact.native);
    entry.manifest = std::move(package.manifest);
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(), compare_plugin_catalog_entries);
  return entries;
}

// The id and version are turned into a one-plugin requirements document, so a single pick goes
// through the same resolver as a project's own requirements. The lock that comes back drives both
// the plan shown to the user and the installation.
std::expected<PackagePlan, ProjectError> acquire_catalog_plugin(const ApplicationState& application,
                                                                const dist::repository::TrustedRepository& repository,
                                                                const PluginAcquisition& request) {
  const storage::InstallationRecord record =
      ZOQ_TRY(storage::storage_get_installation(application.pool, request.installation));
  const dist::BuildManifest build = ZOQ_TRY(read_engine_build_manifest(record.binary_dir));

  dist::PluginDependency wanted;
  wanted.plugin = ZOQ_TRY(dist::parse_plugin_identifier(request.id));
  // An exact version, so the resolver cannot answer with a different release than the one picked.
  wanted.version.exact = ZOQ_TRY(dist::parse_plugin_version(request.version));
  wanted.mode = dist::DependencyMode::required;
  dist::ProjectPluginRequirements requirements;
  requirements.schema_version = 1;
  requirements.plugins = {std::move(wanted)};
  const std::string requirements_bytes = dist::serialize_project_plugin_requirements(requirements);

  const auto catalog = ZOQ_TRY(dist::load_signed_plugin_catalog(repository, build));
  const dist::PluginLock lock = ZOQ_TRY(dist::resolve_project_plugins(requirements_bytes, build, catalog, nullptr, false));
  const dist::PackageStore store = ZOQ_TRY(dist::open_package_store_at_data_dir(application.paths.data));
  PackagePlan plan = ZOQ_TRY(plan_locked_packages(lock, build, catalog, store));
  // Without a confirmation the call ends here: the plan has been worked out against the store, but
  // no package has been acquired.
  if (!request.confirmed) return plan;
  // The plan was rebuilt from the repository in this call, so a fingerprint confirmed earlier
  // matches only while the resolution is still the same. A mismatch stops before the archive cache
  // is opened.
  if (*request.confirmed != plan.fingerprint)
    return std::unexpected(ProjectError::invalid("The signed resolution changed. Review the package plan again."));

  const dist::ArchiveCache cache = ZOQ_TRY(dist::open_archive_cache_under(application.paths.data));
  dist::AcquisitionOptions in_place;
  in_place.in_place = true;
  ZOQ_TRY(dist::acquire_locked_plugin_packages(store, lock, build, &repository, cache, request.repair, in_place));
  return plan;
}

}  // namespace zoq::core::project
