// PluginArtifact: one built, installable package of a plugin, with
// NativeCompatibility (the engine build and target native code needs, also the
// target of a lock resolution), ModuleFile, PackageDependency and the
// ArtifactKind constant.
//
// Decoding checks shapes, the plugin identifier and version only; the artifact
// rules of the plugin store run afterwards. Only NativeCompatibility is ever
// written. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/raw_path.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/plugin_manifest.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"
#include "zoq/distribution/plugin/version_range.hpp"

namespace zoq::distribution {

enum class ArtifactKind : std::uint8_t { plugin_artifact };
template <>
struct JsonEnum<ArtifactKind> {
  static constexpr std::array<std::string_view, 1> spellings{"plugin-artifact"};
};

struct NativeCompatibility {
  std::string engine_build;
  std::string abi;
  Platform platform = Platform::linux_;
  Architecture architecture = Architecture::x86_64;
  Configuration configuration = Configuration::shipping;
  friend bool operator==(const NativeCompatibility&, const NativeCompatibility&) = default;
};

struct ModuleFile {
  std::string id;
  // Package-relative; must name an inventory entry, which the store checks.
  RawPath path;
  friend bool operator==(const ModuleFile&, const ModuleFile&) = default;
};

struct PackageDependency {
  std::string package;
  VersionRange version;
  friend bool operator==(const PackageDependency&, const PackageDependency&) = default;
};

struct PluginArtifact {
  std::uint32_t schema_version = 0;
  ArtifactKind kind = ArtifactKind::plugin_artifact;
  std::string plugin;  // passed the plugin identifier rule
  PluginVersion version;
  std::string package;
  std::string artifact;
  Target plugin_manifest;
  std::string source_revision;
  std::string plugin_build;
  NativeCompatibility native;
  std::vector<PackageDependency> dependencies;
  std::vector<ModuleFile> modules;
  std::vector<ResourceMount> resources;
  Archive archive;
  // FileEntry paths are unchecked here as well; the artifact rules check them.
  std::vector<FileEntry> inventory;
  friend bool operator==(const PluginArtifact&, const PluginArtifact&) = default;
};

template <>
struct JsonRecord<NativeCompatibility> {
  static constexpr std::string_view name = "NativeCompatibility";
  static constexpr std::array fields{
      required_field<&NativeCompatibility::engine_build>("engine_build"),
      required_field<&NativeCompatibility::abi>("abi"),
      required_field<&NativeCompatibility::platform>("platform"),
      required_field<&NativeCompatibility::architecture>("architecture"),
      required_field<&NativeCompatibility::configuration>("configuration"),
  };
};

template <>
struct JsonRecord<ModuleFile> {
  static constexpr std::string_view name = "ModuleFile";
  static constexpr std::array fields{
      required_field<&ModuleFile::id>("id"),
      required_field<&ModuleFile::path>("path"),
  };
};

template <>
struct JsonRecord<PackageDependency> {
  static constexpr std::string_view name = "PackageDependency";
  static constexpr std::array fields{
      required_field<&PackageDependency::package>("package"),
      required_field<&PackageDependency::version>("version"),
  };
};

template <>
struct JsonRecord<PluginArtifact> {
  static constexpr std::string_view name = "PluginArtifact";
  static constexpr std::array fields{
      required_field<&PluginArtifact::schema_version>("schema_version"),
      required_field<&PluginArtifact::kind>("kind"),
      required_field<&PluginArtifact::plugin, PluginIdentifierCodec>("plugin"),
      required_field<&PluginArtifact::version>("version"),
      required_field<&PluginArtifact::package>("package"),
      required_field<&PluginArtifact::artifact>("artifact"),
      required_field<&PluginArtifact::plugin_manifest>("plugin_manifest"),
      required_field<&PluginArtifact::source_revision>("source_revision"),
      required_field<&PluginArtifact::plugin_build>("plugin_build"),
      required_field<&PluginArtifact::native>("native"),
      required_field<&PluginArtifact::dependencies>("dependencies"),
      required_field<&PluginArtifact::modules>("modules"),
      required_field<&PluginArtifact::resources>("resources"),
      required_field<&PluginArtifact::archive>("archive"),
      required_field<&PluginArtifact::inventory>("inventory"),
  };
};

// The bounded read of an artifact document; no artifact rule runs.
std::expected<PluginArtifact, DistributionError> parse_bounded_plugin_artifact(std::string_view text,
                                                                               std::size_t limit);

}  // namespace zoq::distribution
