// Reading what an installed plugin object holds, and whether one installed
// plugin keeps another alive: the package-store maintenance builds its
// retention reasons from these.
//
// Blocking (the read); the dependency rule is pure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/plugin/plugin_artifact.hpp"
#include "zoq/distribution/plugin/plugin_manifest.hpp"
#include "zoq/distribution/store/local_path_check.hpp"

namespace zoq::distribution {

struct InstalledPluginObject {
  PluginArtifact artifact;
  PluginManifest manifest;
  // Length of zoqPluginArtifact.json plus that of the manifest file.
  std::uint64_t metadata_bytes = 0;
};

// The artifact document must have `digest`, the manifest its signed Target,
// and the manifest the artifact's plugin identity and exact version
// (otherwise Integrity with the digest).
std::expected<InstalledPluginObject, DistributionError> read_installed_plugin_object(
    const std::filesystem::path& object, std::string_view digest);
// The same, skipping the directories that `checked` holds.
std::expected<InstalledPluginObject, DistributionError> read_installed_plugin_object(
    const std::filesystem::path& object, std::string_view digest, CheckedDirectories& checked);
// The same below an object directory already checked and open.
std::expected<InstalledPluginObject, DistributionError> read_installed_plugin_object(const CheckedDirectory& object,
                                                                                     std::string_view digest);
// The same with the artifact's bytes already read from `object`.
std::expected<InstalledPluginObject, DistributionError> read_installed_plugin_object(const CheckedDirectory& object,
                                                                                     const std::string& artifact_bytes,
                                                                                     std::string_view digest);

struct InstalledObjectDescription {
  std::string directory;  // the object directory's name
  bool current = false;   // its digest's record names it
  std::optional<InstalledPluginObject> plugin;  // absent for content objects
};

// Whether plugin object `a`, current or not, keeps plugin object `b`: another
// object, the same native target in all five fields, and a package
// dependency of a's artifact, or a plugin dependency of a's manifest that is
// not "incompatible", whose range contains b's version. A non-current `a`
// counts because a prepared environment may still name it.
bool installed_object_depends_on(const InstalledObjectDescription& a, const InstalledObjectDescription& b);

}  // namespace zoq::distribution
