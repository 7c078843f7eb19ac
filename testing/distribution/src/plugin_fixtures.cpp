/*
 * Builds in-memory plugin manifests, artifacts and packages that agree with one another.
 * valid_plugin_manifest is the starting point, valid_plugin_artifact derives its names from that
 * manifest, and make_plugin_package serializes both and links them by size and digest. Tests can
 * change a manifest or artifact between these steps, and the package then reflects the change.
 * Nothing is written to disk.
 */
#include "zoq/testing/plugin_fixtures.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace zoq::testing {

namespace dist = distribution;

namespace {

// SHA-256 gives 32 bytes and so 64 digits. The fixed width of two keeps leading zeros: byte 10
// becomes "0a", not "a".
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace

dist::PluginManifest valid_plugin_manifest(std::string id, std::string_view version) {
  dist::PluginManifest manifest;
  manifest.schema_version = 1;
  // Takes everything before the last dot, so "org.zoq.terrain" gives "org.zoq"; an id without a
  // dot is used whole. This must run before id is moved on the next line.
  manifest.publisher = id.substr(0, id.rfind('.'));
  manifest.id = std::move(id);
  manifest.version = *dist::parse_plugin_version(version);
  manifest.display_name = "Terrain";
  manifest.description = "Terrain sculpting tools";
  manifest.category = "world";
  manifest.license = "MIT";
  manifest.engine_api.min_inclusive = *dist::parse_plugin_version("1.0.0");
  manifest.platforms = {dist::Platform::linux_};
  manifest.architectures = {dist::Architecture::x86_64};
  // The trailing "content" matches the name declared in resources below, so the two have to be
  // renamed together.
  manifest.modules = {{"core", "Core", {dist::PluginHost::runtime, dist::PluginHost::editor}, {}, {}, {}, {"content"}}};
  manifest.resources = {{"content", dist::RawPath("Content")}};
  return manifest;
}

// Names follow from the part of the id after its last dot: "org.zoq.terrain" gives package
// "terrain" and artifact "terrain-linux". Without a dot, rfind returns npos, adding 1 wraps to 0,
// and the whole id is used. Sizes and digests here describe no real bytes; functions that write a
// payload replace them.
dist::PluginArtifact valid_plugin_artifact(const dist::PluginManifest& manifest) {
  dist::PluginArtifact artifact;
  artifact.schema_version = 1;
  artifact.plugin = manifest.id;
  artifact.version = manifest.version;
  artifact.package = manifest.id.substr(manifest.id.rfind('.') + 1);
  artifact.artifact = artifact.package + "-linux";
  // The zoq-1.2.3 segment repeats the build_id of valid_build_manifest as a literal, so a change
  // there has to be made here as well.
  const std::string directory = "plugins/artifacts/zoq-1.2.3/" + artifact.artifact + "/";
  artifact.plugin_manifest = {directory + "plugin.json", 700, fake_hex(directory + "plugin.json", 64)};
  artifact.source_revision = fake_hex(manifest.id, 40);
  artifact.plugin_build = "b1";
  artifact.native = dist::native_target_of(valid_build_manifest());
  artifact.modules = {{"core", dist::RawPath("bin/libcore.so")}};
  artifact.resources = manifest.resources;
  artifact.archive = {dist::ArchiveFormat::zip, {directory + "payload.zip", 4000, fake_hex(directory, 64)}};
  // Modes are decimal: 493 is octal 0755 for the library and 420 is octal 0644 for the text file.
  artifact.inventory = {{"bin/libcore.so", 3000, fake_hex("libcore", 64), 493},
                        {"Content/readme.txt", 10, fake_hex("readme", 64), 420}};
  return artifact;
}

// Links the chain from the inside out: manifest bytes, then the artifact naming them, then the
// target naming the artifact bytes. The archive and inventory stay as passed, so they need not
// match a real payload.
dist::VerifiedPluginPackage make_plugin_package(dist::PluginManifest manifest, dist::PluginArtifact artifact,
                                                std::string repository) {
  dist::VerifiedPluginPackage package;
  package.manifest_bytes = dist::write_compact_json(manifest);
  // The artifact names exactly these manifest bytes, as a signed one does.
  artifact.plugin_manifest.size = package.manifest_bytes.size();
  artifact.plugin_manifest.sha256 = sha256_hex(package.manifest_bytes);
  package.artifact_bytes = dist::write_compact_json(artifact);
  package.artifact_target = {"plugins/artifacts/" + artifact.native.engine_build + "/" + artifact.artifact +
                                 "/artifact.json",
                             package.artifact_bytes.size(), sha256_hex(package.artifact_bytes)};
  package.artifact = std::move(artifact);
  package.manifest = std::move(manifest);
  package.repository = std::move(repository);
  return package;
}

// The artifact is built in its own statement because it reads the manifest, which the call below
// moves from; inside one argument list the order of evaluation would not be fixed.
dist::VerifiedPluginPackage make_plugin_package(dist::PluginManifest manifest, std::string repository) {
  dist::PluginArtifact artifact = valid_plugin_artifact(manifest);
  return make_plugin_package(std::move(manifest), std::move(artifact), std::move(repository));
}

}  // namespace zoq::testing
