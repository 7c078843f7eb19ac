/*
 * Turns a selection of component IDs into a plan: the selected components with their dependencies,
 * the archives to download and the byte totals. Both public overloads end in one worker, which
 * expects a manifest that has passed the release rules; the overload for a plain manifest runs
 * those rules first.
 */
#include "zoq/distribution/release/installation_plan.hpp"

#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/release/component_closure.hpp"

namespace zoq::distribution {

namespace {

// `manifest` passed the release rules.
std::expected<DistributionPlan, DistributionError> plan_validated(const ReleaseManifest& manifest,
                                                                  std::span<const std::string> selection) {
  // The checked list serves only to validate the IDs; the closure below is given the selection as
  // the caller ordered it.
  const auto sorted = ZOQ_TRY(validate_distinct_items(selection, max_component_list));
  for (const auto& id : sorted) ZOQ_TRY(validate_identifier(id));
  const auto index = index_components(manifest.components);
  const auto closure = ZOQ_TRY(resolve_component_closure(index, selection));
  DistributionPlan plan;
  plan.release_id = manifest.release_id;
  plan.components.reserve(closure.size());
  plan.archives.reserve(closure.size());
  for (const Component* component : closure) {
    // A sum that add_package_size refuses ends planning with its error, so no partly filled plan
    // is returned.
    plan.download_bytes = ZOQ_TRY(add_package_size(plan.download_bytes, component->archive.target.size));
    for (const auto& file : component->files) {
      plan.installed_bytes = ZOQ_TRY(add_package_size(plan.installed_bytes, file.size));
    }
    // Both lists grow together, so equal positions in `components` and `archives` belong to the
    // same component.
    plan.components.push_back(component->id);
    plan.archives.push_back(component->archive.target);
  }
  return plan;
}

}  // namespace

std::expected<DistributionPlan, DistributionError> plan_release_installation(const ValidatedReleaseManifest& manifest,
                                                                             std::span<const std::string> selection) {
  return plan_validated(manifest.manifest(), selection);
}

std::expected<DistributionPlan, DistributionError> plan_release_installation(const ReleaseManifest& manifest,
                                                                             std::span<const std::string> selection) {
  ZOQ_TRY(validate_release_manifest(manifest));
  return plan_validated(manifest, selection);
}

std::string serialize_distribution_plan(const DistributionPlan& plan) { return write_compact_json(plan); }

}  // namespace zoq::distribution
