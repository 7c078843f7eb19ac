// ProjectPluginRequirements: the portable list of plugins a project needs,
// with PluginDependency, PluginScope and the enumerations DependencyMode and
// RequirementsKind.
//
// Decoding checks shapes, plugin identifiers and versions only; the
// requirement rules run afterwards in the plugin store. The pretty writer's
// bytes are the requirements file, and locks pin that file by SHA-256, so
// equal records always give equal bytes. Plain values; any thread.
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
#include "zoq/distribution/plugin/version_range.hpp"

namespace zoq::distribution {

// "incompatible" declares a conflict rather than a need.
enum class DependencyMode : std::uint8_t { required, optional, incompatible };
enum class RequirementsKind : std::uint8_t { plugin_requirements };

template <>
struct JsonEnum<DependencyMode> {
  static constexpr std::array<std::string_view, 3> spellings{"required", "optional", "incompatible"};
};
template <>
struct JsonEnum<RequirementsKind> {
  static constexpr std::array<std::string_view, 1> spellings{"plugin-requirements"};
};

struct PluginScope {
  std::optional<std::vector<PluginHost>> hosts;
  std::optional<std::vector<Platform>> platforms;
  friend bool operator==(const PluginScope&, const PluginScope&) = default;
};

struct PluginDependency {
  std::string plugin;  // passed the plugin identifier rule
  VersionRange version;
  DependencyMode mode = DependencyMode::required;
  std::optional<PluginScope> scope;
  friend bool operator==(const PluginDependency&, const PluginDependency&) = default;
};

struct ProjectPluginRequirements {
  std::uint32_t schema_version = 0;
  RequirementsKind kind = RequirementsKind::plugin_requirements;
  std::vector<PluginDependency> plugins;
  std::vector<std::string> required_capabilities;
  // Relative to the project; unchecked until the plugin store's rules run.
  std::vector<RawPath> local_manifests;
  friend bool operator==(const ProjectPluginRequirements&, const ProjectPluginRequirements&) = default;
};

template <>
struct JsonRecord<PluginScope> {
  static constexpr std::string_view name = "PluginScope";
  static constexpr std::array fields{
      optional_field<&PluginScope::hosts>("hosts"),
      optional_field<&PluginScope::platforms>("platforms"),
  };
};

template <>
struct JsonRecord<PluginDependency> {
  static constexpr std::string_view name = "PluginDependency";
  static constexpr std::array fields{
      required_field<&PluginDependency::plugin, PluginIdentifierCodec>("plugin"),
      required_field<&PluginDependency::version>("version"),
      required_field<&PluginDependency::mode>("mode"),
      optional_field<&PluginDependency::scope>("scope"),
  };
};

template <>
struct JsonRecord<ProjectPluginRequirements> {
  static constexpr std::string_view name = "ProjectPluginRequirements";
  static constexpr std::array fields{
      required_field<&ProjectPluginRequirements::schema_version>("schema_version"),
      required_field<&ProjectPluginRequirements::kind>("kind"),
      required_field<&ProjectPluginRequirements::plugins>("plugins"),
      required_field<&ProjectPluginRequirements::required_capabilities>("required_capabilities"),
      required_field<&ProjectPluginRequirements::local_manifests>("local_manifests"),
  };
};

// Compact text, for documents built in memory and handed to resolution.
std::string serialize_project_plugin_requirements(const ProjectPluginRequirements& requirements);
// Pretty text (two-space indentation, no final line break): the bytes of a
// project's requirements file.
std::string serialize_project_plugin_requirements_pretty(const ProjectPluginRequirements& requirements);
// The bounded read of a requirements document; no requirement rule runs.
std::expected<ProjectPluginRequirements, DistributionError> parse_bounded_project_requirements(std::string_view text,
                                                                                              std::size_t limit);

// A range from already parsed content (the "version" of a dependency change).
DecodeResult<VersionRange> deserialize_version_range_from_content(JsonValue& value);

// Equality of ranges: each bound absent in both or equal (build metadata
// counts), and the same of the three pre-release states.
bool plugin_list_item_eq(const VersionRange& a, const VersionRange& b);

// The text by which resolution messages quote a range, e.g.
// VersionRange { exact: Some(Version(Version { major: 1, minor: 2, patch: 3 })), min_inclusive: None, ... }.
std::string version_range_diagnostic(const VersionRange& range);

}  // namespace zoq::distribution
