/*
 * Reads content descriptors from a signed repository and ties each to a kind, an id and a version.
 * A single read builds the directory from these three, fetches the signed manifest there, and
 * accepts it only if its own fields name the same place and its payload is a signed target too.
 * Listing goes the other way: it takes id and version out of the signed paths and passes them to
 * the single read.
 */
#include "zoq/distribution/content/signed_content_package.hpp"

#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/content/content_package_rules.hpp"
#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"
#include "zoq/distribution/repository/signed_targets.hpp"

namespace zoq::distribution {

// A sample "rocks" in version 1.2.0 gives "content/sample/rocks/1.2.0". The parts are joined as
// they come, so callers check them first.
std::string content_package_directory(ContentKind kind, std::string_view id, std::string_view version) {
  return std::string("content/") + (kind == ContentKind::sample ? "sample" : "template") + "/" + std::string(id) + "/" +
         std::string(version);
}

std::expected<VerifiedContentPackage, DistributionError> read_signed_content_package(
    const repository::TrustedRepository& repository, std::string_view id, std::string_view version, ContentKind kind) {
  ZOQ_TRY(parse_plugin_identifier(id));
  const PluginVersion requested = ZOQ_TRY(parse_plugin_version(version));
  // The path uses the text of the parsed version rather than the caller's string.
  const std::string directory = content_package_directory(kind, id, requested.text());
  const Target manifest = ZOQ_TRY(repository::lookup_signed_target(repository, directory + "/manifest.json"));
  std::string bytes = ZOQ_TRY(repository::read_signed_target(repository, manifest, content_package_size_limit));
  ContentPackage content = ZOQ_TRY(parse_content_package(bytes));
  // The signature vouches for the bytes found at a path, not for the fields inside them agreeing
  // with that path, so each field is compared with the request.
  if (content.type != kind || content.id != id || !(content.version == requested) ||
      content.archive.target.path != directory + "/payload.zip") {
    return std::unexpected(DistributionError::invalid("signed content does not match the requested identity"));
  }
  ZOQ_TRY(repository::require_signed_target(repository, content.archive.target));
  return VerifiedContentPackage{std::move(content), manifest, std::move(bytes), repository.identity()};
}

std::expected<std::vector<VerifiedContentPackage>, DistributionError> list_signed_content(
    const repository::TrustedRepository& repository, ContentKind kind) {
  // This spelling has to agree with the directory name from content_package_directory, since each
  // listed path is taken apart and then built again by it.
  const std::string kind_prefix =
      "content/" + std::string(JsonEnum<ContentKind>::spellings[static_cast<std::size_t>(kind)]) + "/";
  constexpr std::string_view suffix = "/manifest.json";
  const std::vector<Target> targets =
      ZOQ_TRY(repository::select_signed_targets(repository, kind_prefix, suffix, content_listing_target_limit));
  // One descriptor after the other, in path order, so the repository's
  // server sees one request at a time. Each is checked against the budget and
  // named before it is read, so a listing never reads more than its budget
  // whatever the repository publishes; the first failure ends it.
  std::vector<VerifiedContentPackage> packages;
  packages.reserve(targets.size());
  std::uint64_t budget = content_listing_metadata_budget;
  for (const Target& target : targets) {
    // Testing before subtracting keeps the unsigned budget from wrapping. With 100 left, sizes 60
    // and 50 fail at the second, as 50 exceeds the remaining 40.
    if (target.size > budget)
      return std::unexpected(DistributionError::invalid("content catalog exceeds its metadata budget"));
    budget -= target.size;
    const std::string_view name = target.path;
    const auto invalid_identity = [] {
      return std::unexpected(DistributionError::invalid("signed content descriptor has an invalid identity"));
    };
    // The length test stops prefix and suffix from sharing one slash.
    // "content/sample/manifest.json" has 28 characters and passes both other tests, but prefix and
    // suffix need 15 + 14 = 29, so the middle's length would wrap.
    if (!name.starts_with(kind_prefix) || !name.ends_with(suffix) || name.size() < kind_prefix.size() + suffix.size())
      return invalid_identity();
    const std::string_view middle = name.substr(kind_prefix.size(), name.size() - kind_prefix.size() - suffix.size());
    // "rocks/1.2.0" splits into id and version at the first slash; a further slash stays in the
    // version part for its parser to judge.
    const std::size_t slash = middle.find('/');
    if (slash == std::string_view::npos) return invalid_identity();
    auto package =
        ZOQ_TRY(read_signed_content_package(repository, middle.substr(0, slash), middle.substr(slash + 1), kind));
    packages.push_back(std::move(package));
  }
  return packages;
}

}  // namespace zoq::distribution
