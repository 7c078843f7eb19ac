/*
 * Passes project requirements to the shared JSON reader and writers, and renders a version range
 * as debug-style text for error messages.
 */
#include "zoq/distribution/plugin/project_requirements.hpp"

#include <fmt/format.h>

namespace zoq::distribution {

std::string serialize_project_plugin_requirements(const ProjectPluginRequirements& requirements) {
  return write_compact_json(requirements);
}

std::string serialize_project_plugin_requirements_pretty(const ProjectPluginRequirements& requirements) {
  return write_pretty_json(requirements);
}

std::expected<ProjectPluginRequirements, DistributionError> parse_bounded_project_requirements(std::string_view text,
                                                                                              std::size_t limit) {
  return read_bounded_record<ProjectPluginRequirements>(text, limit);
}

DecodeResult<VersionRange> deserialize_version_range_from_content(JsonValue& value) {
  return decode_json<VersionRange>(value);
}

bool plugin_list_item_eq(const VersionRange& a, const VersionRange& b) { return a == b; }

namespace {

// Empty pre-release and build fields are left out instead of being printed as empty strings.
// Version 1.2.0-rc gives Some(Version(Version { major: 1, minor: 2, patch: 0, pre:
// Prerelease("rc") })); the doubled braces in the format string print as single ones.
std::string version_diagnostic(const std::optional<PluginVersion>& version) {
  if (!version) return "None";
  std::string fields = fmt::format("major: {}, minor: {}, patch: {}", version->major, version->minor, version->patch);
  if (!version->pre.empty()) fields += fmt::format(", pre: Prerelease(\"{}\")", version->pre);
  if (!version->build.empty()) fields += fmt::format(", build: BuildMetadata(\"{}\")", version->build);
  return fmt::format("Some(Version(Version {{ {} }}))", fields);
}

}  // namespace

std::string version_range_diagnostic(const VersionRange& range) {
  std::string flag = "None";
  // An unset flag stays None, so the message tells it apart from an explicit false.
  if (range.allow_prerelease) flag = *range.allow_prerelease ? "Some(true)" : "Some(false)";
  return fmt::format("VersionRange {{ exact: {}, min_inclusive: {}, max_exclusive: {}, allow_prerelease: {} }}",
                     version_diagnostic(range.exact), version_diagnostic(range.min_inclusive),
                     version_diagnostic(range.max_exclusive), flag);
}

}  // namespace zoq::distribution
