/*
 * Works out what a plugin lock would still have to fetch for one engine build, without downloading
 * or writing anything. The lock's resolution for that build gives the artifacts, the signed
 * catalog gives their sizes, and a caller-supplied query tells which are already stored and cost
 * nothing. The store-backed entry point just supplies that query.
 */
#include "zoq/core/project/package_plan.hpp"

#include "zoq/base/try.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/package_digest.hpp"

namespace zoq::core::project {

namespace dist = distribution;

// Members are written in a fixed order, so equal plans give equal text.
std::string package_plan_to_json(const PackagePlan& plan) {
  std::string out = "{\"fingerprint\":" + dist::write_compact_json(plan.fingerprint);
  out += ",\"plugins\":" + dist::write_compact_json(plan.plugins);
  out += ",\"download_bytes\":" + std::to_string(plan.download_bytes);
  out += ",\"installed_bytes\":" + std::to_string(plan.installed_bytes);
  return out + "}";
}

std::expected<PackagePlan, ProjectError> resolve_locked_package_roots(
    const dist::PluginLock& lock, const dist::BuildManifest& build, std::span<const dist::VerifiedPluginPackage> catalog,
    const AuthenticatedObjectQuery& has_authenticated_object) {
  const dist::PluginResolution* resolution = ZOQ_TRY(select_lock_resolution(lock, build));
  PackagePlan plan;
  const std::string lock_json = ZOQ_TRY(dist::write_plugin_lock_json(lock));
  // Hashes the serialized form of the parsed lock, not the bytes of a lock file, so differences in
  // file layout do not change the fingerprint.
  plan.fingerprint = dist::sha256_hex(lock_json);
  plan.plugins = resolution->plugins;
  for (const dist::LockedArtifact& artifact : resolution->artifacts) {
    const dist::VerifiedPluginPackage* offered = nullptr;
    for (const dist::VerifiedPluginPackage& candidate : catalog) {
      if (candidate.artifact_target == artifact.manifest) {
        offered = &candidate;
        break;
      }
    }
    // Checked before the store is asked, so an artifact missing from the catalog fails the plan
    // even if it is already installed.
    if (!offered) return std::unexpected(ProjectError::invalid("A selected artifact is absent from the signed catalog."));
    const bool stored = ZOQ_TRY(has_authenticated_object(artifact.manifest.sha256));
    // A stored artifact adds to neither total. With one stored and one missing whose archive is 10
    // bytes and files 20 and 30, the plan shows 10 to download and 50 installed.
    if (stored) continue;
    // Sizes come from signed metadata, each at most 2^53 - 1; the sum of at
    // most 1024 artifacts cannot wrap.
    plan.download_bytes += offered->artifact.archive.target.size;
    for (const dist::FileEntry& file : offered->artifact.inventory) plan.installed_bytes += file.size;
  }
  return plan;
}

std::expected<PackagePlan, ProjectError> plan_locked_packages(const dist::PluginLock& lock,
                                                              const dist::BuildManifest& build,
                                                              std::span<const dist::VerifiedPluginPackage> catalog,
                                                              const dist::PackageStore& store) {
  // The lambda holds the store by reference, which is sound because the query is used only during
  // this call.
  return resolve_locked_package_roots(lock, build, catalog, [&store](std::string_view digest) {
    return dist::store_has_authenticated_object(store, digest);
  });
}

}  // namespace zoq::core::project
