// Plugin packages in the store: the exact selection it accepts (an artifact
// document pinned by digest and vouched for by a trusted repository), the
// check of an installed object against such a selection and an Engine build,
// the lookup of a ready object, and the installation of a verified package
// from its verified cached archive.
//
// An object is immutable once committed: a reused object only gains a
// repository in its record; a repair commits a new object beside the broken
// one and repoints the record, leaving the old one for the maintenance to
// collect. A kill after the commit and before the record leaves a complete
// object that no record names; the next install commits another.
//
// Blocking; run on the blocking pool. The caller holds the store's
// maintenance lock shared; an install takes the digest's install lock,
// never waiting, so one digest installs once at a time and different
// digests in parallel.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"
#include "zoq/distribution/plugin/verified_plugin_package.hpp"
#include "zoq/distribution/release/build_manifest.hpp"
#include "zoq/distribution/store/installed_object.hpp"
#include "zoq/distribution/store/object_install_options.hpp"
#include "zoq/distribution/store/package_store.hpp"

namespace zoq::distribution {

inline constexpr std::string_view kObjectLeasesFeature = "package-object-leases";

// Whether an Engine build's hosts hold object leases.
bool build_has_object_leases(std::span<const std::string> features);

// The record of the selection's artifact document digest (nullopt when not
// installed). A selection that is not trusted-tuf with a 64-hex repository
// and a 64-hex document digest: Invalid "managed store requires an exact
// authenticated artifact selection".
std::expected<std::optional<InstalledObject>, DistributionError> store_require_exact_selection(
    const PackageStore& store, const LockedArtifact& selection);

// The object holds the selection's artifact document (Integrity with its
// path), for the same plugin, package, artifact and exactly `version`
// (Integrity with the artifact id), the manifest that document names, is
// compatible with `build`, and holds exactly the inventory beside the two
// documents.
std::expected<void, DistributionError> store_verify_plugin_object(const std::filesystem::path& object,
                                                                  const LockedArtifact& selection,
                                                                  const PluginVersion& version,
                                                                  const BuildManifest& build);

// The verified object of a selection; nullopt when not installed or vouched
// for only by other repositories. A copy that fails the check is an error.
std::expected<std::optional<std::filesystem::path>, DistributionError> store_find_verified_plugin_object(
    const PackageStore& store, const LockedArtifact& selection, const PluginVersion& version,
    const BuildManifest& build);

// Installs `package` from `archive` (or reuses the verified current copy)
// and records its repository; the object directory. With `repair`, a current
// copy that cannot be read or verified is superseded instead of failing.
// Errors: the selection's; "package installation is in use: ..."; the
// current copy's check (without repair); "aggregate package size overflow";
// "insufficient disk space for plugin installation"; "cached plugin archive
// does not match verified metadata"; extraction's; the staged object's
// check; Io. Nothing but a lease file survives a failure before the commit.
std::expected<std::filesystem::path, DistributionError> store_install_plugin_package(
    const PackageStore& store, const VerifiedPluginPackage& package, const VerifiedArchive& archive,
    const BuildManifest& build, bool repair, const ObjectInstallOptions& options = {});

}  // namespace zoq::distribution
