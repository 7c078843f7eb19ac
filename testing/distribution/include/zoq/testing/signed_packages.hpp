// Plugin and content packages published into the target files of a test
// repository (the map that generate_signed_repository signs): real payload
// ZIPs, documents whose targets, inventories and archives describe exactly
// the bytes written, in the repository layout the launcher reads.
//   plugins/artifacts/<engine_build>/<artifact>/{artifact.json,plugin.json,payload.zip}
//   content/<sample|template>/<id>/<version>/{manifest.json,payload.zip}
// Throws when a payload cannot be built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "zoq/testing/https_server.hpp"
#include "zoq/testing/temp_dir.hpp"

#include "zoq/distribution/content/signed_content_package.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"
#include "zoq/distribution/plugin/verified_plugin_package.hpp"

namespace zoq::testing {

using TargetFiles = std::map<std::string, std::string>;

struct PayloadFile {
  std::string path;
  std::string bytes;
  std::uint32_t mode = 420;
  friend bool operator==(const PayloadFile&, const PayloadFile&) = default;
};

// A deflated ZIP of `files` with their Unix modes, and its inventory.
struct PayloadZip {
  std::string bytes;
  std::vector<distribution::FileEntry> inventory;
};
PayloadZip make_payload_zip(const std::vector<PayloadFile>& files);

// The files of valid_plugin_artifact: bin/libcore.so (493), Content/readme.txt.
std::vector<PayloadFile> default_plugin_payload();

struct PluginPublication {
  std::vector<PayloadFile> payload = default_plugin_payload();
  // Spaces after the artifact document (the readers allow trailing blanks).
  std::size_t artifact_padding = 0;
  // Where artifact.json goes; empty for the artifact's namespace directory.
  std::string artifact_path;
};

// Writes plugin.json at the artifact's plugin_manifest path and the payload at
// its archive path, fills those targets and the inventory from the bytes,
// then writes artifact.json. The result is what a repository with root digest
// `repository` yields for it.
distribution::VerifiedPluginPackage publish_plugin_package(TargetFiles& files, distribution::PluginManifest manifest,
                                                           distribution::PluginArtifact artifact,
                                                           const PluginPublication& options = {},
                                                           std::string repository = {});

// A package of `kind` for engines from 1.0.0 needing "runtime", inventory and
// archive to be filled by publish_content_package.
distribution::ContentPackage valid_content_package(distribution::ContentKind kind, std::string id,
                                                   std::string_view version);

// zoqProject and Assets/readme.txt.
std::vector<PayloadFile> default_content_payload();

// Writes payload.zip and manifest.json under the package's directory (the
// archive target and inventory filled from the payload unless `keep_record`).
distribution::VerifiedContentPackage publish_content_package(TargetFiles& files, distribution::ContentPackage package,
                                                             const std::vector<PayloadFile>& payload =
                                                                 default_content_payload(),
                                                             std::string repository = {}, bool keep_record = false);

// Writes every target file under `directory` (for sign_engine_release).
void write_target_files(const std::filesystem::path& directory, const TargetFiles& files);

// `files` signed by the TUF peer into a temporary directory, opened as a
// local mirror or over loopback HTTPS (stage "good"), each open with its own
// trusted state. Throws when signing or opening fails.
class PublishedRepository {
 public:
  explicit PublishedRepository(const TargetFiles& files);
  distribution::repository::TrustedRepository mirror() const;
  distribution::repository::TrustedRepository https(const HttpsServer& server) const;
  // The directory to serve over HTTPS (stage "good" lies below it).
  const std::filesystem::path& directory() const { return dir_; }
  // SHA-256 of root.json: what packages read from it carry.
  std::string root_digest() const;

 private:
  TempDir work_;
  std::filesystem::path dir_;
};

}  // namespace zoq::testing
