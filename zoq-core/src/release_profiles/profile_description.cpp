/*
 * Turns release profiles into summaries for display by planning each against the local store and
 * replacing content identifiers with names. Failures carry a mark telling whether the store caused
 * them. The single-profile call returns whatever error occurred, while the list call uses the mark
 * and the error's kind to choose between leaving one profile out and failing altogether.
 */
#include "zoq/core/release_profiles/profile_description.hpp"

#include <variant>

#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/package_store.hpp"

namespace zoq::core {

namespace dist = distribution;

namespace {

struct DescriptionFailure {
  ProjectError error;
  // Set when opening the store or querying it failed, so that a store problem is not taken for an
  // unsuitable profile even if its error is of the Invalid kind.
  bool from_store = false;
};

std::expected<ReleaseProfileSummary, DescriptionFailure> describe(const dist::repository::TrustedRepository& repository,
                                                                  const dist::ReleaseManifest& release,
                                                                  const std::filesystem::path& data_dir,
                                                                  const dist::InstallationProfile& profile) {
  // The closure is checked before the store is touched, as planning does.
  if (auto closure = dist::plan_release_installation(release, profile.components); !closure)
    return std::unexpected(DescriptionFailure{ProjectError(std::move(closure).error()), false});
  auto store = dist::open_package_store_at_data_dir(data_dir);
  if (!store) return std::unexpected(DescriptionFailure{ProjectError(std::move(store).error()), true});
  bool store_failed = false;
  const AuthenticatedObjectQuery held = [&](std::string_view digest) {
    auto answer = dist::store_has_authenticated_object(*store, digest);
    // The planner hands back only an error, without its origin, so the callback notes a store
    // failure on the side. The flag has its final value only once planning has returned.
    if (!answer) store_failed = true;
    return answer;
  };
  auto planned = plan_release_profile(repository, release, profile, held);
  if (!planned) return std::unexpected(DescriptionFailure{std::move(planned).error(), store_failed});
  // The description shows each content package by its display name; the
  // plan behind an approval keeps the identifiers.
  ReleaseProfileSummary summary = std::move(planned->plan);
  // Planning appends to both lists in the same loop, so index i is the same package in each:
  // "some-id 1.2.0" becomes "Some Name 1.2.0".
  for (std::size_t i = 0; i < planned->content.size() && i < summary.content.size(); ++i) {
    const auto& content = planned->content[i].content;
    summary.content[i] = content.name + " " + content.version.text();
  }
  return summary;
}

// An Invalid distribution error from the closure check leaves the profile out; the same error from
// the store does not. An error holding another alternative makes `wrapped` null and is reported
// too.
bool leaves_profile_out(const DescriptionFailure& failure) {
  if (failure.from_store) return false;
  const auto* wrapped = std::get_if<dist::DistributionError>(&failure.error.value());
  return wrapped != nullptr && wrapped->kind() == dist::DistributionError::Kind::Invalid;
}

}  // namespace

std::expected<ReleaseProfileSummary, ProjectError> describe_release_profile(
    const dist::repository::TrustedRepository& repository, const dist::ReleaseManifest& release,
    const std::filesystem::path& data_dir, const dist::InstallationProfile& profile) {
  auto described = describe(repository, release, data_dir, profile);
  if (!described) return std::unexpected(std::move(described.error().error));
  return std::move(*described);
}

std::expected<std::vector<ReleaseProfileSummary>, ProjectError> describe_release_profiles(
    const dist::repository::TrustedRepository& repository, const dist::ReleaseManifest& release,
    const std::filesystem::path& data_dir) {
  std::vector<ReleaseProfileSummary> summaries;
  summaries.reserve(release.profiles.size());
  for (const auto& profile : release.profiles) {
    auto described = describe(repository, release, data_dir, profile);
    if (described) {
      // Release order is kept, but the list may be shorter than release.profiles, so positions in
      // the two must not be matched up.
      summaries.push_back(std::move(*described));
    } else if (!leaves_profile_out(described.error())) {
      // The summaries gathered so far are dropped with this return.
      return std::unexpected(std::move(described.error().error));
    }
  }
  return summaries;
}

}  // namespace zoq::core
