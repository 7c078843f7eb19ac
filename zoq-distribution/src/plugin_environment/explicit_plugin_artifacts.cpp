/*
 * Discovers plugin artifacts in the local directories that an environment index file lists. The
 * roots are first checked as text, then each is resolved against the index's directory,
 * canonicalized and read: the artifact document first, then the plugin manifest it names. Entries
 * come back keyed by artifact id, and one bad root fails the whole discovery. The metadata budget
 * and the set of canonical paths span all the roots.
 */
#include "zoq/distribution/plugin_environment/explicit_plugin_artifacts.hpp"

#include <set>
#include <utility>

#include "zoq/base/canonical_path.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/plugin/plugin_artifact_rules.hpp"
#include "zoq/distribution/plugin/plugin_manifest_rules.hpp"
#include "zoq/distribution/store/local_path_check.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/store_files.hpp"

namespace zoq::distribution {

namespace {

// Characters are Unicode scalar values: every byte that does not continue a
// UTF-8 sequence starts one (the strict reader only yields valid UTF-8).
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx, so the mask leaves 0x80 for them alone. A character
  // encoded in three bytes adds 1.
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool has_control_byte(std::string_view text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::expected<std::filesystem::path, DistributionError> resolve_root(const std::string& root,
                                                                     const std::filesystem::path& directory) {
  // A lone dot stands for the index's own directory. Other relative roots are validated and joined
  // to that directory, while absolute ones are used as they stand.
  if (root == ".") return directory;
  if (!root.starts_with('/')) {
    ZOQ_TRY(validate_relative_path(root));
    return directory / root;
  }
  return std::filesystem::path(root);
}

}  // namespace

std::expected<PluginEnvironmentIndex, DistributionError> parse_plugin_environment_index(std::string_view bytes) {
  PluginEnvironmentIndex index =
      ZOQ_TRY(read_bounded_record<PluginEnvironmentIndex>(bytes, plugin_environment_index_size_limit));
  if (index.schema_version != 1 || index.roots.size() > kEnvironmentRootLimit)
    return std::unexpected(DistributionError::invalid("invalid plugin environment schema version or root count"));
  // This catches only roots repeated as the same text. Two spellings of one directory pass here
  // and are caught in discovery, once their paths are canonical.
  std::set<std::string_view> seen;
  for (const RawPath& root : index.roots) {
    const std::string& text = root.unchecked_text();
    if (text.empty() || scalar_count(text) > kEnvironmentRootCharacters || has_control_byte(text) ||
        !seen.insert(text).second)
      return std::unexpected(DistributionError::invalid("invalid or duplicate plugin environment root"));
  }
  return index;
}

DistributionError err_discovery_budget_exceeded() {
  return DistributionError::invalid("plugin discovery metadata exceeds its aggregate size limit");
}

std::expected<ExplicitPluginArtifacts, DistributionError> discover_explicit_plugin_artifacts(
    const std::filesystem::path& index_path) {
  // Relative roots are resolved from the canonical index path, not from the path as the caller
  // spelled it.
  const std::filesystem::path canonical_index = ZOQ_TRY(canonicalize(index_path));
  const std::string index_bytes = ZOQ_TRY(read_metadata_file(canonical_index, kMetadataFileLimit));
  const PluginEnvironmentIndex index = ZOQ_TRY(parse_plugin_environment_index(index_bytes));
  // The root of a file system is its own parent, so having a parent path is not enough.
  if (!canonical_index.has_parent_path() || canonical_index.parent_path() == canonical_index)
    return std::unexpected(DistributionError::invalid("environment index has no parent"));
  const std::filesystem::path directory = canonical_index.parent_path();

  // Canonical paths are normalised, so equal texts are equal components.
  std::set<std::string> physical;
  ExplicitPluginArtifacts found;
  std::uint64_t budget = kDiscoveryMetadataBudget;
  for (const RawPath& root : index.roots) {
    const std::filesystem::path resolved = ZOQ_TRY(resolve_root(root.unchecked_text(), directory));
    ZOQ_TRY(check_local_path(resolved, true));
    std::filesystem::path canonical = ZOQ_TRY(canonicalize(resolved));
    if (!physical.insert(canonical.native()).second)
      return std::unexpected(DistributionError::invalid("duplicate physical plugin artifact directory"));

    std::string artifact_bytes = ZOQ_TRY(read_metadata_file(canonical / kPluginArtifactFile, kPackageDocumentLimit));
    PluginArtifact artifact = ZOQ_TRY(parse_plugin_artifact(artifact_bytes));
    const std::string manifest_bytes =
        ZOQ_TRY(read_metadata_file(canonical / artifact.plugin_manifest.path, kMetadataFileLimit));
    const std::uint64_t spent = artifact_bytes.size() + manifest_bytes.size();
    // The comparison comes first because the subtraction is unsigned and would wrap.
    if (budget < spent) return std::unexpected(err_discovery_budget_exceeded());
    budget -= spent;
    // The digest is checked before parsing, so the parser sees only the bytes that the artifact
    // document describes.
    ZOQ_TRY(verify_metadata_digest(artifact.plugin_manifest, manifest_bytes));
    PluginManifest manifest = ZOQ_TRY(parse_plugin_manifest(manifest_bytes));
    if (artifact.plugin != manifest.id || !(artifact.version == manifest.version))
      return std::unexpected(DistributionError::invalid("artifact and authored plugin identity do not match"));

    // The id is copied before the artifact is moved into the entry, since both the map key and the
    // error message still need it.
    std::string id = artifact.artifact;
    // The hash and size describe the raw artifact document; planning a locked environment compares
    // them with the lock.
    ExplicitPluginArtifact entry{std::move(canonical), std::move(artifact), std::move(manifest),
                                 sha256_hex(artifact_bytes), artifact_bytes.size()};
    // An id already in the map is refused, so two different directories holding the same artifact
    // are an error and neither takes precedence.
    if (!found.emplace(id, std::move(entry)).second)
      return std::unexpected(
          DistributionError::invalid("artifact ID " + id + " occurs in several explicit roots"));
  }
  return found;
}

}  // namespace zoq::distribution
