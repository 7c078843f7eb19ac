/*
 * Fetches one signed content package into the package store and returns its digest together with
 * the content read back from the store. The steps build on each other: the signed description
 * supplies the digest, the fetch fills the store, and the verification looks the object up by that
 * digest.
 */
#include "zoq/core/project/content_acquisition.hpp"

#include "zoq/base/try.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/content/signed_content_package.hpp"
#include "zoq/distribution/store/content_payload.hpp"
#include "zoq/distribution/store/content_object_install.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"

namespace zoq::core::project {

namespace dist = distribution;

std::expected<AcquiredContent, ProjectError> acquire_content_package(const ApplicationPaths& paths,
                                                                     const dist::repository::TrustedRepository& repository,
                                                                     dist::ContentKind kind, std::string_view id,
                                                                     std::string_view version) {
  dist::VerifiedContentPackage signed_package = ZOQ_TRY(dist::read_signed_content_package(repository, id, version, kind));
  // Copied now because signed_package is moved into the fetch below, while the digest is needed
  // after it.
  const std::string digest = signed_package.manifest.sha256;
  const dist::PackageStore store = ZOQ_TRY(dist::open_package_store_at_data_dir(paths.data));
  // Stays in scope until the function returns, so it spans both the fetch and the verification.
  const LockFile maintenance = ZOQ_TRY(dist::open_store_maintenance_lock(store, false));
  const dist::ArchiveCache cache = ZOQ_TRY(dist::open_archive_cache_under(paths.data));
  dist::ContentPayloadOptions options;
  options.in_place = true;  // the whole acquisition is one blocking-pool task
  ZOQ_TRY(dist::store_fetch_content_payload(store, repository, cache, std::move(signed_package), options));
  auto installed = ZOQ_TRY(dist::store_verify_content_object(store, digest));
  // A lookup that succeeds but finds no object is an error here, since the fetch has just reported
  // success.
  if (!installed) return std::unexpected(ProjectError::invalid("installed content disappeared"));
  return AcquiredContent{digest, std::move(installed->content)};
}

}  // namespace zoq::core::project
