// Content packages (samples and templates) in the store: an object holds the
// signed manifest as zoqContentPackage.json and exactly the inventory under
// `project`, the directory that project creation copies from. Objects follow
// the plugin rules (install lock, stage in `objects`, no-replace commit,
// record with repositories) except that a lease file is always written and
// the stage is not checked again before its commit.
//
// Blocking; run on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "zoq/base/file_lock.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/content/content_package.hpp"
#include "zoq/distribution/content/signed_content_package.hpp"
#include "zoq/distribution/store/object_install_options.hpp"
#include "zoq/distribution/store/package_store.hpp"

namespace zoq::distribution {

struct InstalledContent {
  ContentPackage content;
  std::filesystem::path project;  // objects/<digest>-<uuid>/project
};

// The current object of `digest`, checked against its manifest digest and
// inventory; nullopt when not installed. A record without repositories:
// Invalid "installed content has no authenticated repository receipt".
std::expected<std::optional<InstalledContent>, DistributionError> store_verify_content_object(
    const PackageStore& store, std::string_view digest);

// Installs `package` from `archive`, or reuses the verified current copy, and
// records its repository; the object's `project` directory. A damaged
// current copy is reported, never replaced. Takes the caller's shared
// maintenance lock and releases it on return. Errors: "package installation
// is in use: ..."; the current copy's check; "aggregate package size
// overflow"; "insufficient space for content package"; extraction's; Io.
std::expected<std::filesystem::path, DistributionError> store_install_content_package(
    const PackageStore& store, const VerifiedContentPackage& package, const VerifiedArchive& archive,
    LockFile maintenance_lock, const ObjectInstallOptions& options = {});

}  // namespace zoq::distribution
