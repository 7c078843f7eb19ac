// Catalog: the signed list of engine releases that a repository publishes on
// one channel, each entry naming a release, its engine target and the signed
// target of its release manifest; its reader, the newest-first selection for
// one engine target, and the check of a release manifest against its entry.
//
// Repositories read catalogs from signed targets and hand the bytes here;
// commands write verified catalogs and entries compact. The selection borrows
// the catalog's entries: it must outlive the returned list. Plain values and
// pure functions; any thread.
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
#include "zoq/distribution/release/release_manifest.hpp"

namespace zoq::distribution {

// The single value of a catalog's "kind".
enum class CatalogKind : std::uint8_t { catalog };

template <>
struct JsonEnum<CatalogKind> {
  static constexpr std::array<std::string_view, 1> spellings{"catalog"};
};

struct CatalogEntry {
  std::string release_id;
  std::string version;
  Platform platform = Platform::linux_;
  Architecture architecture = Architecture::x86_64;
  Configuration configuration = Configuration::shipping;
  // The signed release manifest of this release.
  Target manifest;
  friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

struct Catalog {
  std::uint32_t schema_version = 0;
  CatalogKind kind = CatalogKind::catalog;
  Product product = Product::zoq_engine;
  Channel channel = Channel::stable;
  // Publisher's order.
  std::vector<CatalogEntry> releases;
  friend bool operator==(const Catalog&, const Catalog&) = default;
};

template <>
struct JsonRecord<CatalogEntry> {
  static constexpr std::string_view name = "CatalogEntry";
  static constexpr std::array fields{
      required_field<&CatalogEntry::release_id>("release_id"),
      required_field<&CatalogEntry::version>("version"),
      required_field<&CatalogEntry::platform>("platform"),
      required_field<&CatalogEntry::architecture>("architecture"),
      required_field<&CatalogEntry::configuration>("configuration"),
      required_field<&CatalogEntry::manifest>("manifest"),
  };
};

template <>
struct JsonRecord<Catalog> {
  static constexpr std::string_view name = "Catalog";
  static constexpr std::array fields{
      required_field<&Catalog::schema_version>("schema_version"),
      required_field<&Catalog::kind>("kind"),
      required_field<&Catalog::product>("product"),
      required_field<&Catalog::channel>("channel"),
      required_field<&Catalog::releases>("releases"),
  };
};

inline constexpr std::size_t max_catalog_releases = 4096;

// Bounded read (8 MiB) and decoding; then Invalid "unsupported catalog schema
// or release count" unless schema 1 with at most 4096 releases; then each
// entry in list order: release id identifier, version triple, manifest
// target, and Invalid "duplicate catalog release or target" for a repeated
// release id (exact) or manifest path (ASCII case ignored).
std::expected<Catalog, DistributionError> read_catalog(std::string_view text);

// The entries built for this target, newest valid version first (numeric
// compare), unreadable versions last, ties by release id bytes ascending.
// Never fails; empty when nothing matches.
std::vector<const CatalogEntry*> select_catalog_releases_for_target(const Catalog& catalog, Platform platform,
                                                                    Architecture architecture,
                                                                    Configuration configuration);

// Success when the release is on the catalog's channel and its id, build
// version, platform, architecture and configuration are the entry's; else
// Invalid "release metadata does not match catalog". The manifest target is
// not compared: the caller read the release through it.
std::expected<void, DistributionError> check_release_matches_catalog_entry(const ReleaseManifest& release,
                                                                           const Catalog& catalog,
                                                                           const CatalogEntry& entry);

// Compact texts for command results; there is no pretty form.
std::string serialize_catalog(const Catalog& catalog);
std::string serialize_catalog_entry(const CatalogEntry& entry);

}  // namespace zoq::distribution
