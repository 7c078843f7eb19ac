/*
 * Builds real payload archives, publishes plugin and content packages into an in-memory map of
 * target files, and opens signed repositories made from that map. Publishing adds the payload, the
 * records naming it and their digests, and returns the package as a client should see it. The map
 * then goes to PublishedRepository, which signs it on construction, so packages must be added
 * before that. mirror() and https() open the same signed files from disk or from a server.
 */
#include "zoq/testing/signed_packages.hpp"

#include <zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/repository/trust_root.hpp"
#include "zoq/testing/signed_release_repository.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::testing {

namespace fs = std::filesystem;
namespace dist = distribution;
using dist::repository::root_identity;

// Returns the archive bytes together with the matching inventory. Sizes and digests in the
// inventory are those of the uncompressed files.
PayloadZip make_payload_zip(const std::vector<PayloadFile>& files) {
  TempDir scratch;
  const fs::path path = scratch.path() / "payload.zip";
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) throw std::runtime_error("zip_open failed");
  PayloadZip out;
  for (const auto& file : files) {
    // The final 0 leaves ownership of the buffer with the caller. libzip reads it only when the
    // archive is closed, so files must stay alive and unchanged until zip_close.
    zip_source_t* source = zip_source_buffer(zip, file.bytes.data(), file.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(zip, file.path.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed: " + std::string(zip_strerror(zip)));
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    // Unix keeps the file mode in the upper 16 bits, hence the shift. Octal 0100000 marks a
    // regular file, so 493 is stored as 0100755. Every other mode is stored as 0100644, while the
    // inventory keeps the number it was given.
    zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     (0100000u | (file.mode == 493 ? 0755u : 0644u)) << 16);
    out.inventory.push_back({file.path, file.bytes.size(), root_identity(file.bytes), file.mode});
  }
  // Entries are compressed and written during the close, so the file can be read back only after
  // this succeeds.
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
  std::ifstream in(path, std::ios::binary);
  out.bytes.assign(std::istreambuf_iterator<char>(in), {});
  return out;
}

std::vector<PayloadFile> default_plugin_payload() {
  return {{"bin/libcore.so", std::string(3000, 'c'), 493}, {"Content/readme.txt", "Terrain.\n", 420}};
}

// Fills in digests from the inside out: manifest and archive first, then the artifact that names
// both. The manifest fields, archive size and digest, and inventory of the passed artifact are
// replaced, but its paths are kept and become keys in files. An existing entry under the same path
// is overwritten.
dist::VerifiedPluginPackage publish_plugin_package(TargetFiles& files, dist::PluginManifest manifest,
                                                   dist::PluginArtifact artifact, const PluginPublication& options,
                                                   std::string repository) {
  dist::VerifiedPluginPackage package;
  package.manifest_bytes = dist::write_compact_json(manifest);
  artifact.plugin_manifest.size = package.manifest_bytes.size();
  artifact.plugin_manifest.sha256 = root_identity(package.manifest_bytes);
  files[artifact.plugin_manifest.path] = package.manifest_bytes;
  // Repositories of thousands of packages share one payload: built once.
  static std::vector<PayloadFile> last_payload;
  // Holds only the most recent payload, so alternating between two payloads rebuilds the archive
  // each time. This static state has no lock; calls must not overlap across threads.
  static PayloadZip last_zip;
  // The check for empty bytes covers the first call, when an empty payload would otherwise compare
  // equal to the still empty last_payload.
  if (last_zip.bytes.empty() || last_payload != options.payload) {
    last_zip = make_payload_zip(options.payload);
    last_payload = options.payload;
  }
  // Works on a copy because the inventory and bytes are moved out below, and the cache must stay
  // whole for the next call.
  PayloadZip zip = last_zip;
  artifact.archive.target.size = zip.bytes.size();
  artifact.archive.target.sha256 = root_identity(zip.bytes);
  artifact.inventory = std::move(zip.inventory);
  files[artifact.archive.target.path] = std::move(zip.bytes);
  package.artifact_bytes = dist::write_compact_json(artifact) + std::string(options.artifact_padding, ' ');
  // An empty artifact_path selects the usual location, such as
  // plugins/artifacts/zoq-1.2.3/terrain-linux/artifact.json. The padding spaces are already part
  // of the bytes measured below: JSON allows trailing whitespace, so they change size and digest
  // but not the parsed content.
  const std::string path = options.artifact_path.empty() ? "plugins/artifacts/" + artifact.native.engine_build + "/" +
                                                               artifact.artifact + "/artifact.json"
                                                         : options.artifact_path;
  package.artifact_target = {path, package.artifact_bytes.size(), root_identity(package.artifact_bytes)};
  files[path] = package.artifact_bytes;
  package.artifact = std::move(artifact);
  package.manifest = std::move(manifest);
  package.repository = std::move(repository);
  return package;
}

// Leaves the archive target and the inventory unset; publish_content_package or
// place_content_object fills them from a payload.
dist::ContentPackage valid_content_package(dist::ContentKind kind, std::string id, std::string_view version) {
  dist::ContentPackage package;
  package.schema_version = 1;
  package.type = kind;
  package.id = std::move(id);
  package.version = *dist::parse_plugin_version(version);
  package.name = "First steps";
  package.engine_api.min_inclusive = *dist::parse_plugin_version("1.0.0");
  package.required_components = {"runtime"};
  package.archive.format = dist::ArchiveFormat::zip;
  return package;
}

std::vector<PayloadFile> default_content_payload() {
  return {{"zoqProject", "{\"name\":\"First steps\"}\n", 420}, {"Assets/readme.txt", "Welcome.\n", 420}};
}

// With keep_record set, the archive target and inventory stay as the caller wrote them while the
// freshly built archive is still stored, so the record can disagree with the payload. The target
// of the manifest itself is computed from the final bytes in both cases.
dist::VerifiedContentPackage publish_content_package(TargetFiles& files, dist::ContentPackage package,
                                                     const std::vector<PayloadFile>& payload, std::string repository,
                                                     bool keep_record) {
  const std::string directory = dist::content_package_directory(package.type, package.id, package.version.text());
  PayloadZip zip = make_payload_zip(payload);
  if (!keep_record) {
    package.archive.target = {directory + "/payload.zip", zip.bytes.size(), root_identity(zip.bytes)};
    package.inventory = std::move(zip.inventory);
  }
  // The bytes are moved only now because their size and digest were needed above.
  files[directory + "/payload.zip"] = std::move(zip.bytes);
  dist::VerifiedContentPackage verified;
  verified.bytes = dist::write_compact_json(package);
  verified.manifest = {directory + "/manifest.json", verified.bytes.size(), root_identity(verified.bytes)};
  files[verified.manifest.path] = verified.bytes;
  verified.content = std::move(package);
  verified.repository = std::move(repository);
  return verified;
}

void write_target_files(const fs::path& directory, const TargetFiles& files) {
  for (const auto& [path, bytes] : files) write_file(directory / path, bytes);
}

// dir_ is initialized from work_, so the class has to declare work_ first; members are initialized
// in declaration order, whatever the list here says.
PublishedRepository::PublishedRepository(const TargetFiles& files)
    : dir_(generate_signed_repository(work_ / "gen", files)) {}

// Each call gets its own numbered trust directory, trust-1, then trust-2, so no client state
// carries over from an earlier opening. The counter is shared by all instances, so the numbers
// need not start at 1 for a new one.
dist::repository::TrustedRepository PublishedRepository::mirror() const {
  static int opens = 0;
  auto opened = dist::repository::open_trusted_local_repository(dir_ / "good", dir_ / "root.json",
                                                                 work_ / ("trust-" + std::to_string(++opens)));
  if (!opened) throw std::runtime_error(opened.error().display());
  return std::move(*opened);
}

// Opens the same "good" files through the server, starting from the same root.json as mirror().
// The separate directory prefix keeps its trust state apart, since both counters start at 1.
dist::repository::TrustedRepository PublishedRepository::https(const HttpsServer& server) const {
  static int opens = 0;
  dist::repository::HttpsClientOptions client;
  client.ca_file = server.ca_file();
  auto opened = dist::repository::open_trusted_https_repository(
      server.base_url() + "good/", dir_ / "root.json", work_ / ("https-trust-" + std::to_string(++opens)),
      {"distribution.zoq.example", std::nullopt}, client);
  if (!opened) throw std::runtime_error(opened.error().display());
  return std::move(*opened);
}

// Hashes root.json as it lies on disk, the same file that both open calls start from.
std::string PublishedRepository::root_digest() const {
  std::ifstream in(dir_ / "root.json", std::ios::binary);
  return root_identity(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace zoq::testing
