/*
 * Installs the packages of one release profile, provided a fresh plan still matches the
 * fingerprint the caller passes in. Checks that need no store come first, then the store is opened
 * and locked, the plan is made again and compared, and only then are plugin packages and content
 * payloads fetched. On success the maintenance lock goes to the caller, so the hold continues
 * after the return.
 */
#include "zoq/core/release_profiles/profile_install.hpp"

#include <algorithm>

#include "zoq/core/application_info.hpp"
#include "zoq/core/release_profiles/profile_plan.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/store/content_payload.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/locked_plugin_acquisition.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"

namespace zoq::core {

namespace dist = distribution;

namespace {

bool built_for_this_host(const dist::BuildManifest& build) {
  // The enum value serves as an index, so the spellings must stay in the order of the enum's
  // values.
  return dist::JsonEnum<dist::Platform>::spellings[static_cast<std::size_t>(build.platform)] == kHostPlatform &&
         dist::JsonEnum<dist::Architecture>::spellings[static_cast<std::size_t>(build.architecture)] ==
             kHostArchitecture;
}

ProjectError from_download(dist::DownloadError error) {
  if (error.cancelled()) return ProjectError::invalid(std::string(kProfileCancelledText));
  return ProjectError(std::move(error).take_error());
}

}  // namespace

std::expected<LockFile, ProjectError> install_release_profile_packages(
    std::span<const std::string> components, std::string_view profile_id, std::string_view fingerprint,
    std::uint64_t remaining_budget, const ApplicationPaths& paths, const dist::repository::TrustedRepository& repository,
    const dist::ReleaseManifest& release, const dist::TransferOptions& transfer) {
  if (!built_for_this_host(release.build)) return std::unexpected(ProjectError::invalid(std::string(kProfileHostMismatchText)));
  const auto profile = std::find_if(release.profiles.begin(), release.profiles.end(),
                                    [&](const dist::InstallationProfile& p) { return p.id == profile_id; });
  if (profile == release.profiles.end()) return std::unexpected(ProjectError::invalid(std::string(kProfileUndeclaredText)));
  // Extra components are accepted: a profile of {a} passes with {a, b} given, while a profile of
  // {a, b} fails with only {a}.
  for (const auto& component : profile->components) {
    if (std::find(components.begin(), components.end(), component) == components.end())
      return std::unexpected(ProjectError::invalid(std::string(kProfileComponentsText)));
  }
  auto store = dist::open_package_store_at_data_dir(paths.data);
  if (!store) return std::unexpected(ProjectError(std::move(store).error()));
  // Taken before planning, so that the answers about held objects and the fetches that follow fall
  // under one hold.
  auto held = dist::open_store_maintenance_lock(*store, false);
  if (!held) return std::unexpected(ProjectError(std::move(held).error()));

  auto planned = plan_release_profile(
      repository, release, *profile,
      [&](std::string_view digest) { return dist::store_has_authenticated_object(*store, digest); }, transfer.stop);
  // Must precede the general error return: a stop can surface from the planner as some other
  // failure, and this gives the caller the cancellation text whichever it was.
  if (!planned && transfer.stop.requested()) return std::unexpected(from_download(dist::Cancelled{}));
  if (!planned) return std::unexpected(std::move(planned).error());
  // Byte for byte: another spelling of the same digest is another approval.
  if (planned->plan.fingerprint != fingerprint) return std::unexpected(ProjectError::invalid(std::string(kProfileChangedText)));
  // A plan that exactly uses up the budget passes: with 100 left, 100 is accepted and 101 refused.
  // Content already in the store adds nothing to this figure.
  if (planned->plan.installed_bytes > remaining_budget)
    return std::unexpected(ProjectError::invalid(std::string(kProfileBudgetText)));

  auto cache = dist::open_archive_cache_under(paths.data);
  if (!cache) return std::unexpected(ProjectError(std::move(cache).error()));
  // Planning sets a lock only for a profile that has plugins; otherwise just the content below is
  // fetched.
  if (planned->lock) {
    dist::AcquisitionOptions options;
    options.transfer = transfer;
    options.in_place = true;  // the install runs this on the blocking pool: never wait on it from there
    auto acquired = dist::acquire_locked_plugin_packages_cancellable(*store, *planned->lock, release.build, &repository,
                                                                     *cache, false, options);
    if (!acquired) return std::unexpected(from_download(std::move(acquired).error()));
  }
  for (auto& package : planned->content) {
    dist::ContentPayloadOptions options;
    options.transfer = transfer;
    options.in_place = true;
    auto fetched = dist::store_fetch_content_payload_cancellable(*store, repository, *cache, std::move(package), options);
    // Packages fetched in earlier rounds are not undone here when a later one fails. Each was
    // moved into its call, so planned->content is spent after the loop.
    if (!fetched) return std::unexpected(from_download(std::move(fetched).error()));
  }
  return std::move(*held);
}

}  // namespace zoq::core
