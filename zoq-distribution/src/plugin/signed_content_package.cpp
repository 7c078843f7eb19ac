/*
 * Fetches one content package from a signed repository by kind, id and version. The request is
 * turned into a directory path that leads to manifest.json, and the parsed manifest must repeat
 * that same request before its payload is accepted. The result carries the parsed content together
 * with the manifest's target, its raw bytes and the repository identity.
 */
#include "zoq/distribution/plugin/signed_content_package.hpp"

#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/plugin/content_package_rules.hpp"
#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"
#include "zoq/distribution/repository/signed_targets.hpp"

namespace zoq::distribution {

std::string content_package_directory(ContentKind kind, std::string_view id, std::string_view version) {
  return std::string("content/") + (kind == ContentKind::sample ? "sample" : "template") + "/" + std::string(id) + "/" +
         std::string(version);
}

std::expected<VerifiedContentPackage, DistributionError> read_signed_content_package(
    const repository::TrustedRepository& repository, std::string_view id, std::string_view version, ContentKind kind) {
  ZOQ_TRY(parse_plugin_identifier(id));
  const PluginVersion requested = ZOQ_TRY(parse_plugin_version(version));
  // The path takes the parsed version's text, so sample `demo` at 1.2.0 is looked up under
  // content/sample/demo/1.2.0.
  const std::string directory = content_package_directory(kind, id, requested.text());
  const Target manifest = ZOQ_TRY(repository::lookup_signed_target(repository, directory + "/manifest.json"));
  std::string bytes = ZOQ_TRY(repository::read_signed_target(repository, manifest, content_package_size_limit));
  ContentPackage content = ZOQ_TRY(parse_content_package(bytes));
  if (content.type != kind || content.id != id || !(content.version == requested) ||
      content.archive.target.path != directory + "/payload.zip") {
    return std::unexpected(DistributionError::invalid("signed content does not match the requested identity"));
  }
  // The payload is not read here. After the path check above, its target can only be the
  // payload.zip beside the manifest.
  ZOQ_TRY(repository::require_signed_target(repository, content.archive.target));
  return VerifiedContentPackage{std::move(content), manifest, std::move(bytes), repository.identity()};
}

}  // namespace zoq::distribution
