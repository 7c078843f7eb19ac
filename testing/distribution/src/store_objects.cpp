/*
 * Puts plugin and content objects straight into a package store, bypassing any download or install
 * step. Each public function completes a record from its payload, hashes the serialized record and
 * hands that digest to place, which creates the object directory, the lease and the inventory
 * record. The caller then adds the record files themselves, so an object is complete only when the
 * public function returns. Options can leave out the lease or the record to create partial states.
 */
#include "zoq/testing/store_objects.hpp"

#include <atomic>
#include <stdexcept>

#include <fmt/format.h>

#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::testing {

namespace dist = distribution;

namespace {

// The counter fills the last 12 hex digits: the first call ends in 000000000001, the tenth in
// 00000000000a. Being atomic, it stays unique across threads, but only within one process.
std::string next_uuid() {
  static std::atomic<std::uint64_t> counter{1};
  return fmt::format("00000000-0000-4000-8000-{:012x}", counter++);
}

std::vector<dist::FileEntry> inventory_of(const std::vector<PayloadFile>& payload) {
  std::vector<dist::FileEntry> inventory;
  for (const PayloadFile& file : payload)
    inventory.push_back({file.path, file.bytes.size(), dist::sha256_hex(file.bytes), file.mode});
  return inventory;
}

// The directory name is the digest, a dash and a uuid, so the same content can be placed several
// times side by side. A fixed options.uuid instead makes the name predictable, and reusing it for
// the same digest writes into the same directory.
PlacedObject place(const dist::PackageStore& store, std::string digest, const PlacedObjectOptions& options,
                   const std::filesystem::path& payload_root, const std::vector<PayloadFile>& payload) {
  PlacedObject placed;
  const std::string uuid = options.uuid.empty() ? next_uuid() : options.uuid;
  placed.digest = std::move(digest);
  placed.name = placed.digest + "-" + uuid;
  placed.path = store.objects() / placed.name;
  placed.lease = dist::store_lease_path(store, placed.name);
  for (const PayloadFile& file : payload) write_file(placed.path / payload_root / file.path, file.bytes);
  // An empty file is enough to stand as the lease. With the option off, placed.lease still holds
  // the path, so a test can check that nothing is there.
  if (options.lease) write_file(placed.lease, "");
  if (options.record_directory) {
    // Three cases: no value writes no inventory record, an empty string records the uuid just
    // used, and any other string is recorded as given, which can point away from the object placed
    // here.
    const std::string directory = options.record_directory->empty() ? uuid : *options.record_directory;
    auto written = dist::store_write_inventory_record(store, placed.digest,
                                                      {dist::RawPath(directory), options.repositories});
    if (!written) throw std::runtime_error("record write failed: " + written.error().display());
  }
  return placed;
}

}  // namespace

PlacedObject place_plugin_object(const dist::PackageStore& store, dist::PluginManifest manifest,
                                 const PlacedObjectOptions& options) {
  dist::PluginArtifact artifact = valid_plugin_artifact(manifest);
  return place_plugin_object(store, std::move(manifest), std::move(artifact), options);
}

// The manifest fields and the inventory of the passed artifact are replaced to match the default
// payload, so changes a caller makes to them are lost. The archive entry is kept, although no
// archive is placed in the store.
PlacedObject place_plugin_object(const dist::PackageStore& store, dist::PluginManifest manifest,
                                 dist::PluginArtifact artifact, const PlacedObjectOptions& options) {
  const std::vector<PayloadFile> payload = default_plugin_payload();
  const std::string manifest_bytes = dist::write_compact_json(manifest);
  artifact.plugin_manifest.size = manifest_bytes.size();
  artifact.plugin_manifest.sha256 = dist::sha256_hex(manifest_bytes);
  artifact.inventory = inventory_of(payload);
  // The package can name only one repository, so it takes the first in the set's order; the
  // inventory record still receives all of them.
  const std::string repository = options.repositories.empty() ? std::string() : *options.repositories.begin();
  dist::VerifiedPluginPackage package = make_plugin_package(std::move(manifest), std::move(artifact), repository);
  // The object is named after the digest of the artifact JSON. The empty payload root puts the
  // files directly in the object directory, beside the artifact and manifest written next.
  PlacedObject placed = place(store, package.artifact_target.sha256, options, {}, payload);
  write_file(placed.path / dist::kPluginArtifactFile, package.artifact_bytes);
  write_file(placed.path / package.artifact.plugin_manifest.path, package.manifest_bytes);
  // Moved last, because the two writes above still read the package.
  placed.package = std::move(package);
  return placed;
}

PlacedObject place_content_object(const dist::PackageStore& store, dist::ContentPackage package,
                                  const PlacedObjectOptions& options) {
  return place_content_object(store, std::move(package), default_content_payload(), options);
}

// Here the object is named after the digest of the content record, and the payload goes into its
// own project subdirectory instead of beside the record. The inventory must be set before
// serializing, as it is part of the hashed bytes.
PlacedObject place_content_object(const dist::PackageStore& store, dist::ContentPackage package,
                                  const std::vector<PayloadFile>& payload, const PlacedObjectOptions& options) {
  package.inventory = inventory_of(payload);
  // Supplies an archive target only if the caller set no path, so a target chosen by a test is
  // kept and affects the object's digest.
  if (package.archive.target.path.empty()) package.archive.target = {"content/payload.zip", 1, std::string(64, '0')};
  const std::string bytes = dist::write_compact_json(package);
  PlacedObject placed = place(store, dist::sha256_hex(bytes), options, dist::kContentProjectDirectory, payload);
  write_file(placed.path / dist::kContentPackageFile, bytes);
  return placed;
}

}  // namespace zoq::testing
