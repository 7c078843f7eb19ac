/*
 * Validates version ranges and tests versions against them. Bounds are half-open: 1.0.0 up to
 * 2.0.0 takes 1.0.0 but refuses 2.0.0.
 */
#include "zoq/distribution/plugin/version_range.hpp"

namespace zoq::distribution {

std::expected<void, DistributionError> validate_version_range(const VersionRange& range) {
  if (range.exact && (range.min_inclusive || range.max_exclusive || range.allow_prerelease)) {
    return std::unexpected(DistributionError::invalid("exact version cannot accompany a range or prerelease policy"));
  }
  // Equal bounds are refused too, because the upper one is exclusive.
  if (!range.exact && range.min_inclusive && range.max_exclusive &&
      compare_precedence(*range.min_inclusive, *range.max_exclusive) >= 0) {
    return std::unexpected(DistributionError::invalid("empty version range"));
  }
  return {};
}

bool version_range_contains(const VersionRange& range, const PluginVersion& version) {
  if (range.exact) return *range.exact == version;
  // A prerelease needs the opt-in even when it lies within the bounds; an exact match has already
  // returned.
  if (!version.pre.empty() && range.allow_prerelease != true) return false;
  if (range.min_inclusive && compare_precedence(version, *range.min_inclusive) < 0) return false;
  if (!range.max_exclusive) return true;
  return compare_precedence(version, *range.max_exclusive) < 0;
}

}  // namespace zoq::distribution
