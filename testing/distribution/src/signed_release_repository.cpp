/*
 * Produces the files of a complete release and has an external TUF peer sign a set of files into a
 * repository. valid_release_files returns a map from target path to bytes, and
 * generate_signed_repository writes such a map to a source directory before running the peer on
 * it. The map can be edited or extended between the two steps, and the signatures then cover the
 * edited files.
 */
#include "zoq/testing/signed_release_repository.hpp"

#include <stdexcept>

#include "zoq/distribution/release/release_catalog.hpp"
#include "zoq/distribution/release/release_manifest.hpp"
#include "zoq/distribution/repository/trust_root.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace zoq::testing {

std::map<std::string, std::string> valid_release_files() {
  using distribution::repository::root_identity;
  std::map<std::string, std::string> files;
  auto manifest = valid_release_manifest();
  // Iterates by reference because the manifest is serialized below with these updated targets. For
  // docs the archive is "archive of docs" plus a newline, 16 bytes, which replaces the fixed size
  // of 1000.
  for (auto& component : manifest.components) {
    const std::string bytes = "archive of " + component.id + "\n";
    component.archive.target.size = bytes.size();
    component.archive.target.sha256 = root_identity(bytes);
    files[component.archive.target.path] = bytes;
  }
  const std::string manifest_bytes = distribution::serialize_release_manifest(manifest);
  auto catalog = valid_catalog();
  auto& entry = catalog.releases.front();
  // The entry from valid_catalog names the unmodified release manifest. The archive changes above
  // altered its bytes, so size and digest are taken again before the catalog is serialized.
  entry.manifest = {"releases/zoq-1.2.3/release.json", manifest_bytes.size(), root_identity(manifest_bytes)};
  files[entry.manifest.path] = manifest_bytes;
  files["catalog/stable.json"] = distribution::serialize_catalog(catalog);
  return files;
}

// Options are passed to the peer as extra words, and an option that is off adds nothing. Any exit
// status other than 0 throws. The unsigned input stays in "source", next to the returned "files"
// directory.
std::filesystem::path generate_signed_repository(const std::filesystem::path& out,
                                                 const std::map<std::string, std::string>& files,
                                                 SignedRepositoryOptions options) {
  const auto source = out / "source";
  for (const auto& [path, bytes] : files) write_file(source / path, bytes);
  // The single quotes keep paths with spaces together as one argument; the paths themselves must
  // not contain a single quote.
  std::string args = "'" + out.string() + "' files '" + source.string() + "'";
  if (options.consistent) args += " consistent";
  if (options.rotated) args += " rotated";
  if (options.expired) args += " expired";
  if (run_tuf_peer("generate.mjs", args) != 0) throw std::runtime_error("the TUF peer could not sign the repository");
  return out / "files";
}

}  // namespace zoq::testing
