// The description of a release's installation profiles shown before an
// engine installation: each profile planned against the signed plugin and
// content catalogs and the package store under the data directory, with the
// fingerprint the installation checks again. Nothing is written, downloaded
// or locked; the store is only read.
//
// Threading: blocking signed reads and store reads, on the caller's thread.
#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "zoq/core/project_error.hpp"
#include "zoq/core/release_profiles/profile_plan.hpp"

namespace zoq::core {

using ReleaseProfileSummary = ProfilePlan;

// Errors: the component closure and the signed reads wrapped as their
// DistributionError; the store's errors; the lock roots' own ProjectError.
std::expected<ReleaseProfileSummary, ProjectError> describe_release_profile(
    const distribution::repository::TrustedRepository& repository, const distribution::ReleaseManifest& release,
    const std::filesystem::path& data_dir, const distribution::InstallationProfile& profile);

// Every profile of the release in manifest order. A profile whose signed data
// does not fit this release (an Invalid distribution error outside the store)
// is left out; any other failure ends the call. A broken store is never
// mistaken for an unsuitable profile, so it fails the call even when its
// error is of the Invalid kind.
std::expected<std::vector<ReleaseProfileSummary>, ProjectError> describe_release_profiles(
    const distribution::repository::TrustedRepository& repository, const distribution::ReleaseManifest& release,
    const std::filesystem::path& data_dir);

}  // namespace zoq::core
