// The reviewable plan of one installation profile of a verified release: the
// plugins a resolution against the release build's signed catalog selects,
// the content packages, the bytes still to fetch and install, and the
// fingerprint that binds an approval to exactly what was planned.
//
// Fingerprint: SHA-256 over the compact JSON array
// ["<release_id>","<build_id>",<profile>], then the lock digest (64 hex
// characters, only when the profile names plugins), then each content
// manifest's digest in profile order; no separators. The same procedure
// serves the release detail and the approved installation.
//
// Threading: blocking signed reads; nothing is cached between plans.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/core/project/package_plan.hpp"
#include "zoq/core/project_error.hpp"
#include "zoq/distribution/archive/download_error.hpp"
#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/plugin/project_requirements.hpp"
#include "zoq/distribution/content/signed_content_package.hpp"
#include "zoq/distribution/release/release_manifest.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"

namespace zoq::core {

struct ProfilePlan {
  distribution::InstallationProfile profile;
  std::string fingerprint;
  std::vector<distribution::LockedPlugin> plugins;
  // "<id> <version>" per content package, in profile order (a release
  // profile description writes "<name> <version>" instead).
  std::vector<std::string> content;
  std::uint64_t download_bytes = 0;
  std::uint64_t installed_bytes = 0;
  friend bool operator==(const ProfilePlan&, const ProfilePlan&) = default;
};

// What the installation of an approved plan needs besides the plan.
struct PlannedProfile {
  ProfilePlan plan;
  std::optional<distribution::PluginLock> lock;  // absent without plugins
  std::vector<distribution::VerifiedContentPackage> content;
};

using AuthenticatedObjectQuery = project::AuthenticatedObjectQuery;

// One exact, required dependency per profile plugin, in profile order.
distribution::ProjectPluginRequirements profile_plugin_requirements(const distribution::InstallationProfile& profile);

// The fingerprint's leading text: the compact three-element array.
std::string profile_fingerprint_head(std::string_view release_id, std::string_view build_id,
                                     const distribution::InstallationProfile& profile);

// Lowercase hex SHA-256 of the head followed by `digests` (64 hex each).
std::string profile_fingerprint(std::string_view head, const std::vector<std::string>& digests);

// With a `stop`, the signed reads (up to 4,096 catalog documents, then the
// content manifests) watch it: once it is asked the plan ends early with the
// read's error or ProjectError Invalid "cancelled", and the caller, who owns
// the signal, reports its own cancellation.
std::expected<PlannedProfile, ProjectError> plan_release_profile(const distribution::repository::TrustedRepository& repository,
                                                                 const distribution::ReleaseManifest& release,
                                                                 const distribution::InstallationProfile& profile,
                                                                 const AuthenticatedObjectQuery& has_authenticated_object,
                                                                 const distribution::DownloadStop& stop = {});

// Compact JSON with the keys profile, fingerprint, plugins, content,
// download_bytes, installed_bytes in this order.
std::string profile_plan_to_json(const ProfilePlan& plan);

}  // namespace zoq::core
