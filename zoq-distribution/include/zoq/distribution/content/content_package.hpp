// The small documents the package store and project code exchange:
// ContentPackage (a sample or template package), PluginEnvironmentIndex (the
// plugin roots of a project environment) and InstalledObject (the store's
// record of one installed package), with their kind constants.
//
// Decoding checks shapes, plugin identifiers and versions only. Paths stay
// RawPath: the store and project code apply their rules before any use.
// Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/raw_path.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"
#include "zoq/distribution/plugin/version_range.hpp"

namespace zoq::distribution {

// Its own type: plugin manifests have a kind enumeration of their own.
enum class ContentManifestKind : std::uint8_t { content_package };
enum class EnvironmentKind : std::uint8_t { plugin_environment };

template <>
struct JsonEnum<ContentManifestKind> {
  static constexpr std::array<std::string_view, 1> spellings{"content-package"};
};
template <>
struct JsonEnum<EnvironmentKind> {
  static constexpr std::array<std::string_view, 1> spellings{"plugin-environment"};
};

struct ContentPackage {
  std::uint32_t schema_version = 0;
  ContentManifestKind kind = ContentManifestKind::content_package;
  ContentKind type = ContentKind::sample;
  std::string id;  // passed the plugin identifier rule
  PluginVersion version;
  std::string name;
  VersionRange engine_api;
  std::vector<std::string> required_components;
  Archive archive;
  // FileEntry paths are unchecked here as well; the content rules check them.
  std::vector<FileEntry> inventory;
  friend bool operator==(const ContentPackage&, const ContentPackage&) = default;
};

struct PluginEnvironmentIndex {
  std::uint32_t schema_version = 0;
  EnvironmentKind kind = EnvironmentKind::plugin_environment;
  std::vector<RawPath> roots;
  friend bool operator==(const PluginEnvironmentIndex&, const PluginEnvironmentIndex&) = default;
};

struct InstalledObject {
  // A name below the store's objects directory, unchecked until the store
  // verifies the object's identity.
  RawPath directory;
  // Repeats held once, ascending byte order.
  std::set<std::string> repositories;
  friend bool operator==(const InstalledObject&, const InstalledObject&) = default;
};

// A list of strings read into an ordered set: repeats are not an error.
struct StringSetCodec {
  static DecodeResult<std::set<std::string>> decode(JsonValue& value);
  static void write(JsonWriter& out, const std::set<std::string>& items);
};

template <>
struct JsonRecord<ContentPackage> {
  static constexpr std::string_view name = "ContentPackage";
  static constexpr std::array fields{
      required_field<&ContentPackage::schema_version>("schema_version"),
      required_field<&ContentPackage::kind>("kind"),
      required_field<&ContentPackage::type>("type"),
      required_field<&ContentPackage::id, PluginIdentifierCodec>("id"),
      required_field<&ContentPackage::version>("version"),
      required_field<&ContentPackage::name>("name"),
      required_field<&ContentPackage::engine_api>("engine_api"),
      required_field<&ContentPackage::required_components>("required_components"),
      required_field<&ContentPackage::archive>("archive"),
      required_field<&ContentPackage::inventory>("inventory"),
  };
};

template <>
struct JsonRecord<PluginEnvironmentIndex> {
  static constexpr std::string_view name = "PluginEnvironmentIndex";
  static constexpr std::array fields{
      required_field<&PluginEnvironmentIndex::schema_version>("schema_version"),
      required_field<&PluginEnvironmentIndex::kind>("kind"),
      required_field<&PluginEnvironmentIndex::roots>("roots"),
  };
};

template <>
struct JsonRecord<InstalledObject> {
  static constexpr std::string_view name = "InstalledObject";
  static constexpr std::array fields{
      required_field<&InstalledObject::directory>("directory"),
      required_field<&InstalledObject::repositories, StringSetCodec>("repositories"),
  };
};

// Compact text of a content package (the "package" of an installation result).
std::string serialize_content_package(const ContentPackage& package);

std::expected<InstalledObject, DistributionError> parse_bounded_installed_object(std::string_view text,
                                                                                 std::size_t limit);

}  // namespace zoq::distribution
