// The plugin packages of the saved trusted repository as the Plugins view
// lists them for one registered installation, and one plugin version with
// its dependencies brought into the package store in two phases: a plan with
// the fingerprint of its resolution, then a confirming call that resolves
// again and installs only when the fingerprint still matches.
//
// Both read the saved repository, which the caller opens first and holds
// (with its trust root's provider.lock) until they end. Blocking (database,
// files, signed reads, downloads, the installs on the calling thread): run
// each as one blocking-pool task.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/core/application_state.hpp"
#include "zoq/core/module_errors.hpp"
#include "zoq/core/project/package_plan.hpp"
#include "zoq/distribution/plugin/plugin_artifact.hpp"
#include "zoq/distribution/plugin/plugin_manifest.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"

namespace zoq::core::project {

struct PluginCatalogEntry {
  distribution::PluginManifest manifest;
  distribution::NativeCompatibility native;
  std::string digest;  // of the signed artifact.json: the package's store key
  bool installed = false;
  std::optional<std::string> incompatibility;  // the compatibility check's display text
  std::uint64_t archive_bytes = 0;
  std::uint64_t installed_bytes = 0;
};

// Id bytes ascending; compatible before incompatible; version descending by
// precedence, then build metadata; digest bytes ascending.
bool compare_plugin_catalog_entries(const PluginCatalogEntry& a, const PluginCatalogEntry& b);

// Compact array of {manifest, native, digest, incompatibility, installed,
// archive_bytes, installed_bytes}.
std::string plugin_catalog_to_json(const std::vector<PluginCatalogEntry>& entries);

// Every artifact of the installation's build (or of every build), each with
// its compatibility verdict and whether the store holds it authenticated.
// Any failure fails the whole listing; an incompatible artifact is no failure.
std::expected<std::vector<PluginCatalogEntry>, ProjectError> build_plugin_catalog(
    const ApplicationState& application, const distribution::repository::TrustedRepository& repository,
    std::int64_t installation, bool include_other_builds);

struct PluginAcquisition {
  std::int64_t installation = 0;
  std::string id;
  std::string version;
  std::optional<std::string> confirmed;  // the reviewed fingerprint; nullopt plans only
  bool repair = false;
};

// The plan of the exact version and its dependencies for the installation's
// build; with `confirmed` equal to the plan's fingerprint byte for byte, also
// installs what the store does not hold verified (and, with `repair`, what
// fails verification). Refused with Invalid "The signed resolution changed.
// Review the package plan again." when the fingerprint differs.
std::expected<PackagePlan, ProjectError> acquire_catalog_plugin(
    const ApplicationState& application, const distribution::repository::TrustedRepository& repository,
    const PluginAcquisition& request);

}  // namespace zoq::core::project
