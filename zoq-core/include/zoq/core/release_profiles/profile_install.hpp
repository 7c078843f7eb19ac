// Installing the packages of an approved installation profile before an
// engine installation: the profile is planned again and must give exactly
// the approved fingerprint and fit what remains of the installation's byte
// budget; then its plugin packages, then its content packages, go into the
// package store, one at a time. No lock, requirements or environment file is
// written. There is no rollback: packages installed before a failure stay,
// with their receipts, and the next run reuses them.
//
// Threading: blocking, on the caller's thread (installs on the blocking pool).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "zoq/base/file_lock.hpp"
#include "zoq/core/application_paths.hpp"
#include "zoq/core/project_error.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/release/release_manifest.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"

namespace zoq::core {

inline constexpr std::string_view kProfileHostMismatchText =
    "The release platform or architecture does not match this host.";
inline constexpr std::string_view kProfileUndeclaredText = "The signed release does not declare this profile.";
inline constexpr std::string_view kProfileComponentsText = "Select all required profile components.";
inline constexpr std::string_view kProfileChangedText = "The signed profile changed. Review its dependencies again.";
inline constexpr std::string_view kProfileBudgetText = "The profile packages exceed the remaining installation budget.";
// The run was abandoned through the transfer's stop token; the caller, which
// owns that signal, reports its own cancellation.
inline constexpr std::string_view kProfileCancelledText = "cancelled";

// `components`: the closure of the engine installation's plan; the budget:
// its maximum installed bytes minus the plan's. On success the package
// store's maintenance lock, still held shared, for the caller to keep until
// the engine installation ends. Errors: the five sentences above as
// ProjectError Invalid; every DistributionError wrapped as itself; the lock
// roots' own ProjectError.
std::expected<LockFile, ProjectError> install_release_profile_packages(
    std::span<const std::string> components, std::string_view profile_id, std::string_view fingerprint,
    std::uint64_t remaining_budget, const ApplicationPaths& paths,
    const distribution::repository::TrustedRepository& repository, const distribution::ReleaseManifest& release,
    const distribution::TransferOptions& transfer = {});

}  // namespace zoq::core
