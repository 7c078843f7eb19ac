// PluginManifest: the metadata document of one plugin package, with its
// modules, capabilities, resource mounts and the legacy migration form.
//
// Only read from files (never written as one); the compact writer serves the
// plugin catalog result. Decoding checks shapes, enumerations, the identifier
// and the version; the plugin metadata rules of the store run afterwards.
// Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/raw_path.hpp"
#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"
#include "zoq/distribution/plugin/project_requirements.hpp"
#include "zoq/distribution/plugin/version_range.hpp"

namespace zoq::distribution {

// The only document kind this record accepts. The key is required and this enumeration has one
// spelling, so a document naming a kind such as "plugin-requirements" is refused while decoding,
// before the manifest rules run.
enum class ManifestKind : std::uint8_t { plugin_manifest };
template <>
struct JsonEnum<ManifestKind> {
  // Spellings stand in enumerator order, so a new ManifestKind needs its text added at the same
  // position and the array size raised.
  static constexpr std::array<std::string_view, 1> spellings{"plugin-manifest"};
};

// `exclusive` has three states. An absent key and an explicit false are different values, so two
// capabilities that differ only in this compare unequal.
struct Capability {
  std::string id;
  std::optional<bool> exclusive;
  friend bool operator==(const Capability&, const Capability&) = default;
};

// A module refers to a mount by `id` in its `resources` list. The module rules check those names,
// while validate_manifest_resources sees only the mounts and keeps identifiers and sources unique.
struct ResourceMount {
  std::string id;
  // A package directory, unchecked until the store's rules run.
  RawPath source;
  friend bool operator==(const ResourceMount&, const ResourceMount&) = default;
};

// One native module of the plugin. `requires_` and `optional` are the two kinds of edge in the
// module graph that validate_manifest_modules checks; decoding takes their strings as they come.
struct PluginModule {
  std::string id;
  std::string build_target;
  std::vector<PluginHost> hosts;
  // The trailing underscore is there because `requires` is a C++20 keyword; the JSON key stays
  // "requires".
  std::vector<std::string> requires_;
  std::vector<std::string> optional;
  std::vector<std::string> engine_modules;
  std::vector<std::string> resources;
  friend bool operator==(const PluginModule&, const PluginModule&) = default;
};

struct LegacyModule {
  std::string module;
  std::vector<PluginHost> hosts;
  friend bool operator==(const LegacyModule&, const LegacyModule&) = default;
};

// Describes the plugin in terms of an older bundle. validate_legacy_migration takes the manifest's
// modules beside it, so a change to `modules` can invalidate a migration that was not touched.
struct LegacyMigration {
  std::string bundle;
  std::vector<std::string> required_bundles;
  std::vector<std::string> presets;
  std::vector<RawPath> direct_link_files;
  std::vector<std::string> editor_preload;
  std::vector<LegacyModule> explicit_hosts;
  friend bool operator==(const LegacyMigration&, const LegacyMigration&) = default;
};

// A value that has only been decoded may still break the manifest rules; parse_plugin_manifest is
// the reader that applies them. Equality compares every member, including the build metadata of
// `version`, so manifests at 1.0.0+a and 1.0.0+b differ.
struct PluginManifest {
  std::uint32_t schema_version = 0;
  ManifestKind kind = ManifestKind::plugin_manifest;
  std::string id;  // passed the plugin identifier rule
  PluginVersion version;
  std::string publisher;
  std::string display_name;
  std::string description;
  std::string category;
  std::string license;
  std::vector<std::string> documentation;
  // The key is required but every bound inside it is optional, so `{}` decodes to an unbounded
  // range. Under version_range_contains such a range admits 2.0.0 but not 2.0.0-rc.1, because
  // pre-releases need allow_prerelease to be true.
  VersionRange engine_api;
  std::vector<Platform> platforms;
  std::vector<Architecture> architectures;
  std::vector<PluginDependency> dependencies;
  std::vector<Capability> capabilities;
  std::vector<PluginModule> modules;
  std::vector<ResourceMount> resources;
  std::vector<std::string> sdk_components;
  std::vector<std::string> system_dependencies;
  std::optional<LegacyMigration> migration;
  friend bool operator==(const PluginManifest&, const PluginManifest&) = default;
};

template <>
struct JsonRecord<Capability> {
  static constexpr std::string_view name = "Capability";
  // The element type of the array is deduced, so every field helper must yield the same type,
  // whatever the type of the member it binds.
  static constexpr std::array fields{
      required_field<&Capability::id>("id"),
      optional_field<&Capability::exclusive>("exclusive"),
  };
};

template <>
struct JsonRecord<ResourceMount> {
  static constexpr std::string_view name = "ResourceMount";
  static constexpr std::array fields{
      required_field<&ResourceMount::id>("id"),
      required_field<&ResourceMount::source>("source"),
  };
};

template <>
struct JsonRecord<PluginModule> {
  static constexpr std::string_view name = "PluginModule";
  // The first three keys must be present. The other four may be left out and then give empty
  // lists, so a missing key and `[]` read as the same module.
  static constexpr std::array fields{
      required_field<&PluginModule::id>("id"),
      required_field<&PluginModule::build_target>("build_target"),
      required_field<&PluginModule::hosts>("hosts"),
      defaulted_field<&PluginModule::requires_>("requires"),
      defaulted_field<&PluginModule::optional>("optional"),
      defaulted_field<&PluginModule::engine_modules>("engine_modules"),
      defaulted_field<&PluginModule::resources>("resources"),
  };
};

template <>
struct JsonRecord<LegacyModule> {
  static constexpr std::string_view name = "LegacyModule";
  static constexpr std::array fields{
      required_field<&LegacyModule::module>("module"),
      required_field<&LegacyModule::hosts>("hosts"),
  };
};

template <>
struct JsonRecord<LegacyMigration> {
  static constexpr std::string_view name = "LegacyMigration";
  // Only "editor_preload" may be missing. The other lists must be written out even when they are
  // empty.
  static constexpr std::array fields{
      required_field<&LegacyMigration::bundle>("bundle"),
      required_field<&LegacyMigration::required_bundles>("required_bundles"),
      required_field<&LegacyMigration::presets>("presets"),
      required_field<&LegacyMigration::direct_link_files>("direct_link_files"),
      defaulted_field<&LegacyMigration::editor_preload>("editor_preload"),
      required_field<&LegacyMigration::explicit_hosts>("explicit_hosts"),
  };
};

template <>
struct JsonRecord<PluginManifest> {
  static constexpr std::string_view name = "PluginManifest";
  // `id` names its codec because the member is a plain string, which would otherwise be decoded
  // without the identifier rule; publisher and the other texts are decoded that way. `version`
  // needs no such argument, since JsonCodec is specialised for its type.
  static constexpr std::array fields{
      required_field<&PluginManifest::schema_version>("schema_version"),
      required_field<&PluginManifest::kind>("kind"),
      required_field<&PluginManifest::id, PluginIdentifierCodec>("id"),
      required_field<&PluginManifest::version>("version"),
      required_field<&PluginManifest::publisher>("publisher"),
      required_field<&PluginManifest::display_name>("display_name"),
      required_field<&PluginManifest::description>("description"),
      required_field<&PluginManifest::category>("category"),
      required_field<&PluginManifest::license>("license"),
      defaulted_field<&PluginManifest::documentation>("documentation"),
      required_field<&PluginManifest::engine_api>("engine_api"),
      required_field<&PluginManifest::platforms>("platforms"),
      required_field<&PluginManifest::architectures>("architectures"),
      defaulted_field<&PluginManifest::dependencies>("dependencies"),
      defaulted_field<&PluginManifest::capabilities>("capabilities"),
      required_field<&PluginManifest::modules>("modules"),
      defaulted_field<&PluginManifest::resources>("resources"),
      defaulted_field<&PluginManifest::sdk_components>("sdk_components"),
      defaulted_field<&PluginManifest::system_dependencies>("system_dependencies"),
      optional_field<&PluginManifest::migration>("migration"),
  };
};

// Compact text for the plugin catalog result.
inline std::string serialize_plugin_manifest(const PluginManifest& manifest) { return write_compact_json(manifest); }

// Bounded read and decoding only, with the size limit chosen by the caller. Success does not mean
// the manifest rules hold, so code that relies on them should go through parse_plugin_manifest or
// run the rules itself.
std::expected<PluginManifest, DistributionError> parse_bounded_plugin_manifest(std::string_view text,
                                                                               std::size_t limit);

}  // namespace zoq::distribution
