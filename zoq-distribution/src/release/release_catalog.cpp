/*
 * Reads the catalog of releases, picks the entries that suit one target and confirms that a
 * release manifest agrees with the entry that led to it. Reading refuses repeated releases and
 * manifest paths. Selection returns pointers into the caller's catalog, in a fixed order with the
 * highest version first.
 */
#include "zoq/distribution/release/release_catalog.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/release/ascii_fold.hpp"

namespace zoq::distribution {

namespace {
constexpr std::string_view duplicate_message = "duplicate catalog release or target";
}  // namespace

std::expected<Catalog, DistributionError> read_catalog(std::string_view text) {
  auto catalog = read_bounded_record<Catalog>(text, catalog_size_limit);
  if (!catalog) return std::unexpected(std::move(catalog).error());
  ZOQ_TRY(ensure_metadata(catalog->schema_version == 1 && catalog->releases.size() <= max_catalog_releases,
                          "unsupported catalog schema or release count"));
  // The IDs are borrowed from the parsed catalog, which stays unchanged during the loop. The
  // folded paths are new strings, so their set has to own them.
  std::unordered_set<std::string_view> release_ids;
  std::unordered_set<std::string> manifest_paths;
  release_ids.reserve(catalog->releases.size());
  manifest_paths.reserve(catalog->releases.size());
  for (const auto& entry : catalog->releases) {
    ZOQ_TRY(validate_identifier(entry.release_id));
    ZOQ_TRY(parse_version_triple(entry.version));
    ZOQ_TRY(validate_target(entry.manifest));
    ZOQ_TRY(ensure_metadata(release_ids.insert(entry.release_id).second, duplicate_message));
    // Paths that differ only in ASCII case count as the same target: "R/a.json" and "r/A.json"
    // both fold to "r/a.json", and the second is refused.
    ZOQ_TRY(ensure_metadata(manifest_paths.insert(ascii_lower(entry.manifest.path)).second, duplicate_message));
  }
  return std::move(*catalog);
}

// The result is empty when nothing matches. Its pointers are valid as long as the catalog lives
// and its release list is not changed.
std::vector<const CatalogEntry*> select_catalog_releases_for_target(const Catalog& catalog, Platform platform,
                                                                    Architecture architecture,
                                                                    Configuration configuration) {
  struct Candidate {
    const CatalogEntry* entry;
    // Empty when the version text does not parse; such an entry is kept and sorted last rather
    // than dropped.
    std::optional<VersionTriple> version;
  };
  std::vector<Candidate> kept;
  for (const auto& entry : catalog.releases) {
    if (entry.platform != platform || entry.architecture != architecture || entry.configuration != configuration) {
      continue;
    }
    // Parsed once here rather than in every comparison.
    auto version = parse_version_triple(entry.version);
    kept.push_back({&entry, version ? std::optional(*version) : std::nullopt});
  }
  // Once the first test has passed, both versions are present or both are absent, so the second
  // may dereference the two after looking at one. Equal or absent versions fall back to ascending
  // release ID: 2.0.0 with ID b, an unparsed version and 2.0.0 with ID a come out as a, b,
  // unparsed.
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    if (a.version.has_value() != b.version.has_value()) return a.version.has_value();
    if (a.version && *a.version != *b.version) return *a.version > *b.version;
    return std::string_view(a.entry->release_id) < std::string_view(b.entry->release_id);
  });
  std::vector<const CatalogEntry*> selected;
  selected.reserve(kept.size());
  for (const auto& candidate : kept) selected.push_back(candidate.entry);
  return selected;
}

// The channel is held once by the catalog, the other values by the entry. Versions are compared as
// text, so two spellings of one version would not match. The entry's manifest target takes no part
// here.
std::expected<void, DistributionError> check_release_matches_catalog_entry(const ReleaseManifest& release,
                                                                           const Catalog& catalog,
                                                                           const CatalogEntry& entry) {
  const auto& build = release.build;
  return ensure_metadata(release.channel == catalog.channel && release.release_id == entry.release_id &&
                             build.version == entry.version && build.platform == entry.platform &&
                             build.architecture == entry.architecture && build.configuration == entry.configuration,
                         "release metadata does not match catalog");
}

std::string serialize_catalog(const Catalog& catalog) { return write_compact_json(catalog); }
std::string serialize_catalog_entry(const CatalogEntry& entry) { return write_compact_json(entry); }

}  // namespace zoq::distribution
