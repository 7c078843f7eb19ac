/*
 * Reads a channel's catalog and a single release from signed targets of a trusted repository. The
 * release lookup starts from the catalog, so a release is accepted only if its channel lists it
 * and its manifest agrees with the listing. Every manifest a catalog names, and every archive a
 * release names, must itself be a signed target.
 */
#include "zoq/distribution/repository/verified_release.hpp"

#include "zoq/distribution/repository/signed_targets.hpp"

namespace zoq::distribution::repository {

std::expected<Catalog, DistributionError> read_channel_catalog(const TrustedRepository& repository, Channel channel) {
  // The enum value indexes the spellings table, so the table must keep the order of the
  // enumerators.
  const std::string path =
      "catalog/" + std::string(JsonEnum<Channel>::spellings[static_cast<std::size_t>(channel)]) + ".json";
  auto target = lookup_signed_target(repository, path);
  if (!target) return std::unexpected(target.error());
  auto bytes = read_signed_target(repository, *target, catalog_size_limit);
  if (!bytes) return std::unexpected(bytes.error());
  auto catalog = read_catalog(*bytes);
  if (!catalog) return std::unexpected(catalog.error());
  // The signature covers the bytes, not their meaning: a catalog for one channel stored under
  // another channel's path is caught here.
  if (catalog->channel != channel) return std::unexpected(DistributionError::invalid("catalog channel mismatch"));
  for (const auto& entry : catalog->releases)
    if (auto signed_manifest = require_signed_target(repository, entry.manifest); !signed_manifest)
      return std::unexpected(signed_manifest.error());
  return std::move(*catalog);
}

std::expected<VerifiedRelease, DistributionError> read_verified_release(const TrustedRepository& repository,
                                                                        Channel channel, std::string_view release_id) {
  auto catalog = read_channel_catalog(repository, channel);
  if (!catalog) return std::unexpected(catalog.error());
  // This points into `catalog->releases`, so the catalog must stay alive and unchanged until the
  // return. If an id occurs twice, the first entry wins.
  const CatalogEntry* entry = nullptr;
  for (const auto& candidate : catalog->releases) {
    if (candidate.release_id == release_id) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) return std::unexpected(DistributionError::invalid("release not present in verified catalog"));
  auto bytes = read_signed_target(repository, entry->manifest, release_manifest_size_limit);
  if (!bytes) return std::unexpected(bytes.error());
  auto manifest = read_release_manifest(*bytes);
  if (!manifest) return std::unexpected(manifest.error());
  if (auto matches = check_release_matches_catalog_entry(*manifest, *catalog, *entry); !matches)
    return std::unexpected(matches.error());
  // A manifest that says its build was dirty is refused even though it is signed and matches the
  // catalog.
  if ((*manifest)->build.dirty) return std::unexpected(DistributionError::invalid("trusted releases require a clean build"));
  for (const auto& component : (*manifest)->components)
    if (auto archive = require_signed_target(repository, component.archive.target); !archive)
      return std::unexpected(archive.error());
  // The raw bytes travel with the parsed manifest, so the caller has the exact text that was read
  // as a signed target.
  return VerifiedRelease{std::move(*manifest), entry->manifest, std::move(*bytes)};
}

}  // namespace zoq::distribution::repository
