// DistributionPlan: what installing a selection of a release's components
// takes: the ordered closure, the archive of each and the byte totals.
//
// Planned afresh by commands, downloads, staging and the package store; never
// read back. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "zoq/distribution/release/release_manifest.hpp"

namespace zoq::distribution {

struct DistributionPlan {
  std::string release_id;
  // Dependencies before dependents; "runtime" and its needs first.
  std::vector<std::string> components;
  // One per component, in the same order.
  std::vector<Target> archives;
  std::uint64_t download_bytes = 0;
  std::uint64_t installed_bytes = 0;
  friend bool operator==(const DistributionPlan&, const DistributionPlan&) = default;
};

template <>
struct JsonRecord<DistributionPlan> {
  static constexpr std::string_view name = "DistributionPlan";
  static constexpr std::array fields{
      required_field<&DistributionPlan::release_id>("release_id"),
      required_field<&DistributionPlan::components>("components"),
      required_field<&DistributionPlan::archives>("archives"),
      required_field<&DistributionPlan::download_bytes>("download_bytes"),
      required_field<&DistributionPlan::installed_bytes>("installed_bytes"),
  };
};

// Checks the selection (distinct, at most 128, identifiers in sorted order),
// then plans it in the caller's order.
std::expected<DistributionPlan, DistributionError> plan_release_installation(const ValidatedReleaseManifest& manifest,
                                                                             std::span<const std::string> selection);
// The same after validating the whole manifest first.
std::expected<DistributionPlan, DistributionError> plan_release_installation(const ReleaseManifest& manifest,
                                                                             std::span<const std::string> selection);

std::string serialize_distribution_plan(const DistributionPlan& plan);

}  // namespace zoq::distribution
