#include "zoq/distribution/content/signed_content_package.hpp"

#include <optional>
#include <stdexcept>

#include "zoq/base/slot_results.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/content/content_package_rules.hpp"
#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"
#include "zoq/distribution/repository/request_stop.hpp"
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
  const std::string directory = content_package_directory(kind, id, requested.text());
  const Target manifest = ZOQ_TRY(repository::lookup_signed_target(repository, directory + "/manifest.json"));
  std::string bytes = ZOQ_TRY(repository::read_signed_target(repository, manifest, content_package_size_limit));
  ContentPackage content = ZOQ_TRY(parse_content_package(bytes));
  if (content.type != kind || content.id != id || !(content.version == requested) ||
      content.archive.target.path != directory + "/payload.zip") {
    return std::unexpected(DistributionError::invalid("signed content does not match the requested identity"));
  }
  ZOQ_TRY(repository::require_signed_target(repository, content.archive.target));
  return VerifiedContentPackage{std::move(content), manifest, std::move(bytes), repository.identity()};
}

std::expected<std::vector<VerifiedContentPackage>, DistributionError> list_signed_content(
    const repository::TrustedRepository& repository, ContentKind kind) {
  const std::string kind_prefix =
      "content/" + std::string(JsonEnum<ContentKind>::spellings[static_cast<std::size_t>(kind)]) + "/";
  constexpr std::string_view suffix = "/manifest.json";
  const std::vector<Target> targets =
      ZOQ_TRY(repository::select_signed_targets(repository, kind_prefix, suffix, content_listing_target_limit));
  // The budget and the names are checked in turn before anything is read,
  // so only descriptors within the budget are ever held; those are read many
  // at once, and the first failure in path order is the one reported, as
  // when each was checked and read in turn.
  struct Identity {
    std::string_view id, version;
  };
  std::vector<Identity> identities;
  identities.reserve(targets.size());
  std::optional<std::string_view> refused;  // the first name or budget refusal's text
  std::uint64_t budget = content_listing_metadata_budget;
  for (const Target& target : targets) {
    if (target.size > budget) {
      refused = "content catalog exceeds its metadata budget";
      break;
    }
    budget -= target.size;
    const std::string_view name = target.path;
    const auto invalid_identity = [&] { refused = "signed content descriptor has an invalid identity"; };
    if (!name.starts_with(kind_prefix) || !name.ends_with(suffix) || name.size() < kind_prefix.size() + suffix.size()) {
      invalid_identity();
      break;
    }
    const std::string_view middle = name.substr(kind_prefix.size(), name.size() - kind_prefix.size() - suffix.size());
    const std::size_t slash = middle.find('/');
    if (slash == std::string_view::npos) {
      invalid_identity();
      break;
    }
    identities.push_back({middle.substr(0, slash), middle.substr(slash + 1)});
  }
  SlotResults<VerifiedContentPackage, DistributionError> read(identities.size());
  const auto finished = repository::run_reads_for_each(identities.size(), [&](std::size_t i) {
    read.set(i, read_signed_content_package(repository, identities[i].id, identities[i].version, kind));
  });
  // Only an exception escapes a read; it stays one.
  if (!finished) throw std::runtime_error(finished.error().display());
  std::vector<VerifiedContentPackage> packages;
  packages.reserve(identities.size());
  for (std::size_t i = 0; i < identities.size(); ++i) {
    if (auto& error = read.error(i)) return std::unexpected(std::move(*error));
    packages.push_back(std::move(*read.value(i)));
  }
  if (refused) return std::unexpected(DistributionError::invalid(*refused));
  return packages;
}

}  // namespace zoq::distribution
