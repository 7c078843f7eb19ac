/*
 * Reads, validates, compares and writes build manifests. Reading parses the text under a size
 * limit and then applies the same validation that is offered for a manifest already in memory. The
 * writers do not validate, so a caller with an unchecked manifest has to do that first.
 */
#include "zoq/distribution/release/build_manifest.hpp"

#include <unordered_set>

#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/release/ascii_fold.hpp"

namespace zoq::distribution {

std::expected<BuildManifest, DistributionError> read_build_manifest(std::string_view text) {
  auto build = read_bounded_record<BuildManifest>(text, build_manifest_size_limit);
  if (!build) return std::unexpected(std::move(build).error());
  ZOQ_TRY(validate_build_manifest(*build));
  return std::move(*build);
}

std::expected<void, DistributionError> validate_build_manifest(const BuildManifest& build) {
  ZOQ_TRY(ensure_metadata(build.schema_version == 1 && build.abi.cxx_standard == 23,
                          "unsupported build schema or C++ standard"));
  ZOQ_TRY(validate_identifier(build.build_id));
  ZOQ_TRY(validate_identifier(build.abi.id));
  ZOQ_TRY(parse_version_triple(build.version));
  // Abbreviated revisions are refused: the full 40 lower-case hex digits are required, the length
  // of a SHA-1 object name.
  ZOQ_TRY(ensure_metadata(is_lower_hex_of_length(build.revision, 40), "invalid Git revision"));
  ZOQ_TRY(validate_descriptive_string(build.compiler.version, 128));
  ZOQ_TRY(validate_descriptive_string(build.abi.runtime, 128));
  auto features = validate_distinct_items(build.features, max_build_features);
  if (!features) return std::unexpected(std::move(features).error());
  for (const auto& feature : *features) ZOQ_TRY(validate_identifier(feature));
  // The count is checked before the loop, which bounds the work and the size of the path set.
  ZOQ_TRY(ensure_metadata(build.entry_points.size() <= max_entry_points, "too many entry points"));
  std::unordered_set<std::string> folded_paths;
  for (const auto& [name, entry] : build.entry_points) {
    ZOQ_TRY(validate_identifier(name));
    ZOQ_TRY(validate_identifier(entry.component));
    ZOQ_TRY(validate_relative_path(entry.path));
    // Paths are compared without regard to ASCII case, so `bin/Tool` and `bin/tool` are
    // duplicates; on a case-insensitive file system they would name one file.
    ZOQ_TRY(ensure_metadata(folded_paths.insert(ascii_lower(entry.path)).second, "duplicate entry point path"));
  }
  return {};
}

// A shared id is not enough; the standard, library and runtime must match too.
bool abi_eq(const Abi& left, const Abi& right) {
  return left.id == right.id && left.cxx_standard == right.cxx_standard &&
         left.standard_library == right.standard_library && left.runtime == right.runtime;
}

std::string serialize_build_manifest(const BuildManifest& build) { return write_compact_json(build); }
std::string serialize_build_manifest_pretty(const BuildManifest& build) { return write_pretty_json(build); }

}  // namespace zoq::distribution
