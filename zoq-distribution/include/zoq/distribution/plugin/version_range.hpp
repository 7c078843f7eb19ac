// VersionRange: the version constraint of plugin requirements, dependencies
// and package dependencies: an exact version, or bounds with a pre-release
// policy. Decoded in object form or as an array of 0 to 4 values; every key is
// optional and written only when present.
//
// Plain value; pure functions; any thread.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"

namespace zoq::distribution {

struct VersionRange {
  std::optional<PluginVersion> exact{};
  std::optional<PluginVersion> min_inclusive{};
  std::optional<PluginVersion> max_exclusive{};
  // Absent, false and true are three states; only absence may go with `exact`.
  std::optional<bool> allow_prerelease{};
  friend bool operator==(const VersionRange&, const VersionRange&) = default;
};

template <>
struct JsonRecord<VersionRange> {
  static constexpr std::string_view name = "VersionRange";
  static constexpr std::array fields{
      optional_field<&VersionRange::exact>("exact"),
      optional_field<&VersionRange::min_inclusive>("min_inclusive"),
      optional_field<&VersionRange::max_exclusive>("max_exclusive"),
      optional_field<&VersionRange::allow_prerelease>("allow_prerelease"),
  };
};

// "exact version cannot accompany a range or prerelease policy", then
// "empty version range" when min_inclusive does not order below max_exclusive.
std::expected<void, DistributionError> validate_version_range(const VersionRange& range);

// Whether `version` satisfies `range`: exact by equality (build metadata
// counts); otherwise pre-releases only with allow_prerelease true, then the
// bounds by precedence.
bool version_range_contains(const VersionRange& range, const PluginVersion& version);

}  // namespace zoq::distribution
