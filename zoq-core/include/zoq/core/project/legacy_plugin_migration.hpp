// Moving a legacy project (plugins recorded in its editor selection and
// runtime configuration files) onto portable requirements prepared
// beforehand: it proves the prepared requirements and the explicit local
// artifacts preserve every selected legacy plugin, records the explicit
// environment, keeps a backup of the manifest as it was and only then points
// the manifest at the prepared requirements. It never writes the
// requirements, the lock or the legacy files.
//
// Blocking; runs on the blocking pool under the project's prepare.lock.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/core/module_errors.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/core/project/project_manifest.hpp"
#include "zoq/distribution/plugin_environment/explicit_plugin_artifacts.hpp"
#include "zoq/distribution/plugin/plugin_manifest.hpp"
#include "zoq/distribution/plugin/project_requirements.hpp"

namespace zoq::core::project {

inline constexpr std::string_view kMigrationBackupName = "zoqProject.before-plugin-requirements";

// A legacy plugin name, normalized, that stands for one of the maker's own
// first-party plugins.
struct FirstPartyLegacyPlugin {
  std::string_view legacy_name;
  std::string_view plugin;
};

// The compiled-in rows. The maker's own names are not known to this build,
// so the table is empty: such names are preserved only through a plugin's
// declared migration bundle or a local manifest's build target.
std::span<const FirstPartyLegacyPlugin> first_party_legacy_plugins();

// ASCII-lowercased, then a leading "zoq" removed, then a trailing "plugin"
// removed when at least six characters remain. May be empty.
std::string normalize_legacy_plugin_name(std::string_view name);

// Whether some discovered artifact of the environment matches the legacy
// name -- through the first-party table, its manifest's migration bundle
// (ASCII case ignored), or a local manifest of its plugin with a module whose
// build target normalizes alike -- and the requirements require its plugin,
// unscoped, in a range holding its version.
bool map_legacy_plugin_to_package(const distribution::ExplicitPluginArtifacts& discovered,
                                  std::span<const std::string> environment_artifacts, std::string_view name,
                                  std::span<const distribution::PluginManifest> local_manifests,
                                  const distribution::ProjectPluginRequirements& requirements,
                                  std::span<const FirstPartyLegacyPlugin> table = first_party_legacy_plugins());

// `requirements` is relative to the manifest's directory; it becomes the
// manifest's PluginRequirements value and names the lock with ".lock". The
// result carries the explicit environment index path.
std::expected<PreparedEnvironment, ProjectError> migrate_legacy_plugin_selection(
    const ProjectManifest& manifest, const std::filesystem::path& build_dir, const std::filesystem::path& data_dir,
    const std::filesystem::path& environment, std::string_view requirements);

}  // namespace zoq::core::project
