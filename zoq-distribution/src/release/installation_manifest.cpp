/*
 * Reads, checks and writes the record of what an installation holds, and compares that record with
 * the release it names. Reading parses under a size limit and then applies the rules that need
 * nothing but the record itself. Comparison with a release is a separate call that does not repeat
 * those rules: it matches the copied fields, then plans the recorded components again to see
 * whether the list is complete. The two public comparison overloads share one template and differ
 * in whether planning validates the release first.
 */
#include "zoq/distribution/release/installation_manifest.hpp"

#include <unordered_set>

#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/release/installation_plan.hpp"

namespace zoq::distribution {

std::expected<InstallationManifest, DistributionError> read_installation_manifest(std::string_view text) {
  auto installation = read_bounded_record<InstallationManifest>(text, installation_manifest_size_limit);
  if (!installation) return std::unexpected(std::move(installation).error());
  ZOQ_TRY(validate_installation_manifest(*installation));
  return std::move(*installation);
}

// The checks run in order and the first failure is returned. The schema version comes first, so a
// record of another schema is refused before its other fields are judged by rules for version 1.
std::expected<void, DistributionError> validate_installation_manifest(const InstallationManifest& installation) {
  ZOQ_TRY(ensure_metadata(installation.schema_version == 1, "unsupported installation schema"));
  const auto uuid = parse_uuid(installation.installation_id);
  ZOQ_TRY(ensure_metadata(uuid.has_value(), "invalid installation UUID"));
  // Writing the parsed value back and comparing it with the text admits a single spelling per
  // UUID, so installation IDs can be compared as plain strings. The nil UUID parses but is refused
  // here.
  ZOQ_TRY(ensure_metadata(!uuid->is_nil() && format_uuid(*uuid) == installation.installation_id,
                          "installation UUID must be canonical and nonzero"));
  ZOQ_TRY(validate_identifier(installation.release_id));
  ZOQ_TRY(validate_target(installation.release_manifest));
  ZOQ_TRY(validate_build_manifest(installation.build));
  ZOQ_TRY(validate_relative_path(installation.binary_directory));
  ZOQ_TRY(ensure_metadata(!installation.components.empty(), "empty installation component set"));
  // Count and repeats are checked over the whole list before any single ID is looked at.
  const auto components = ZOQ_TRY(validate_distinct_items(installation.components, max_installation_components));
  for (const auto& id : components) ZOQ_TRY(validate_identifier(id));
  return {};
}

namespace {

// `Release` is ReleaseManifest (planning validates it) or
// ValidatedReleaseManifest (planning does not again).
template <class Release>
std::expected<void, DistributionError> check_against(const InstallationManifest& installation, const Release& checked,
                                                     const Target& release_target) {
  // This reference gives field access for both template cases, while `checked` keeps its own type
  // because that type selects the planning overload below.
  const ReleaseManifest& release = checked;
  // BuildManifest's equality is the field-by-field build comparison (the ABI
  // as abi_eq compares it, features in order).
  ZOQ_TRY(ensure_metadata(installation.release_manifest == release_target &&
                              installation.release_id == release.release_id && installation.build == release.build &&
                              installation.binary_directory == release.binary_directory,
                          "installation metadata does not match verified release"));
  // Planning adds the dependencies of the recorded components. If the record lists only a, and a
  // depends on b, the plan holds a and b; the sizes 1 and 2 differ and the record is refused.
  const auto plan = ZOQ_TRY(plan_release_installation(checked, installation.components));
  // Planning refused repeated selections, so equal sizes and inclusion make
  // the two sets equal.
  const std::unordered_set<std::string_view> recorded(installation.components.begin(), installation.components.end());
  bool same = recorded.size() == plan.components.size();
  for (const auto& id : plan.components) same = same && recorded.contains(id);
  return ensure_metadata(same, "installation component closure incomplete");
}

}  // namespace

std::expected<void, DistributionError> check_installation_matches_release(const InstallationManifest& installation,
                                                                          const ReleaseManifest& release,
                                                                          const Target& release_target) {
  return check_against(installation, release, release_target);
}

std::expected<void, DistributionError> check_installation_matches_release(const InstallationManifest& installation,
                                                                          const ValidatedReleaseManifest& release,
                                                                          const Target& release_target) {
  return check_against(installation, release, release_target);
}

// Both writers append, so text already in `output` stays in front of the record.
void serialize_installation_manifest_pretty(const InstallationManifest& installation, std::string& output) {
  output += write_pretty_json(installation);
}

void serialize_installation_manifest(const InstallationManifest& installation, std::string& output) {
  output += write_compact_json(installation);
}

}  // namespace zoq::distribution
