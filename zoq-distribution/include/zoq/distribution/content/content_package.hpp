// ContentPackage: the signed document of a sample or template package, with
// its kind constant.
//
// Decoding checks shapes, plugin identifiers and versions only. Paths stay
// unchecked: the content rules apply theirs before any use. Plain values; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"
#include "zoq/distribution/plugin/version_range.hpp"

namespace zoq::distribution {

// Its own type: plugin manifests have a kind enumeration of their own.
enum class ContentManifestKind : std::uint8_t { content_package };

template <>
struct JsonEnum<ContentManifestKind> {
  static constexpr std::array<std::string_view, 1> spellings{"content-package"};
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

// Compact text of a content package (the "package" of an installation result).
std::string serialize_content_package(const ContentPackage& package);

}  // namespace zoq::distribution
