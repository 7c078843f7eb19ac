/*
 * Checks a project's plugin requirements and the lock resolved from them, and ties the two
 * together by a SHA-256 of the raw requirements bytes. parse_plugin_lock passes each resolution to
 * validate_resolution_graph, and write_plugin_lock_json sends its own output back through that
 * parser. check_plugin_lock_fresh recomputes the digest to tell whether a lock still belongs to
 * its requirements.
 */
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"

#include <map>
#include <set>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/plugin_manifest_rules.hpp"
#include "zoq/distribution/release/ascii_fold.hpp"

namespace zoq::distribution {
namespace {

std::unexpected<DistributionError> fail(std::string_view message) {
  return std::unexpected(DistributionError::invalid(message));
}

template <class T>
std::expected<void, DistributionError> unique(const std::vector<T>& items, std::size_t minimum, std::size_t maximum) {
  return validate_unique_list(std::span<const T>(items), minimum, maximum);
}

}  // namespace

std::expected<ProjectPluginRequirements, DistributionError> parse_project_plugin_requirements(std::string_view bytes) {
  ProjectPluginRequirements requirements =
      ZOQ_TRY(parse_bounded_project_requirements(bytes, project_requirements_size_limit));
  if (requirements.schema_version != 1) return fail("unsupported plugin schema version");
  // A project has no plugin id of its own, so nullopt turns off the test for a dependency on
  // itself.
  ZOQ_TRY(validate_manifest_dependencies(requirements.plugins, std::nullopt));
  for (const auto& dependency : requirements.plugins) {
    if (dependency.mode == DependencyMode::incompatible) return fail("project requirements cannot declare conflicts");
  }
  ZOQ_TRY(unique(requirements.required_capabilities, 0, 256));
  for (const auto& capability : requirements.required_capabilities) {
    if (!is_valid_dotted_identifier(capability, capability_identifier_segments)) {
      return fail("invalid required capability ID");
    }
  }
  ZOQ_TRY(unique(requirements.local_manifests, 0, 256));
  // Holds lowered copies, so "Plugins/A" and "plugins/a" collide although they differ as listed.
  std::set<std::string> folded;
  for (const auto& path : requirements.local_manifests) {
    ZOQ_TRY(validate_relative_path(path.unchecked_text()));
    if (!folded.insert(ascii_lower(path.unchecked_text())).second) return fail("case-colliding local manifest path");
  }
  return requirements;
}

// Checks one resolution as a closed set: the plugins that others require must be selected too,
// without cycles, and each selected plugin needs at least one artifact.
std::expected<void, DistributionError> validate_resolution_graph(const PluginResolution& resolution) {
  ZOQ_TRY(unique(resolution.plugins, 0, 256));
  ZOQ_TRY(unique(resolution.artifacts, 0, 1024));
  std::map<std::string, std::vector<std::string>> graph;
  for (const auto& plugin : resolution.plugins) {
    ZOQ_TRY(unique(plugin.requires_, 0, 256));
    if (!graph.emplace(plugin.id, plugin.requires_).second) return fail("duplicate selected plugin");
  }
  ZOQ_TRY(validate_dependency_graph(graph));
  std::set<std::string_view> packages;
  std::set<std::string_view> artifacts;
  std::set<std::string_view> owners;
  for (const auto& artifact : resolution.artifacts) {
    ZOQ_TRY(validate_identifier(artifact.package));
    ZOQ_TRY(validate_identifier(artifact.artifact));
    ZOQ_TRY(validate_target(artifact.manifest));
    // A plugin may own several artifacts, but package and artifact names must each be unique
    // across the whole resolution, not just within one plugin.
    if (!graph.contains(artifact.plugin) || !packages.insert(artifact.package).second ||
        !artifacts.insert(artifact.artifact).second) {
      return fail("duplicate package/artifact or missing owning plugin");
    }
    const auto& provenance = artifact.provenance;
    // The repository digest is tied to the mode: it is required for trusted_tuf and must be absent
    // for other modes, so a lock cannot carry a digest its mode does not use.
    if (provenance.mode == Provenance::trusted_tuf) {
      if (!provenance.repository) return fail("invalid plugin artifact trust provenance");
      if (!is_lower_hex_of_length(*provenance.repository, 64)) return fail("invalid pinned TUF root digest");
    } else if (provenance.repository) {
      return fail("invalid plugin artifact trust provenance");
    }
    owners.insert(artifact.plugin);
  }
  // The owners are all known plugins by now, so equal sizes mean that none was left out. With
  // plugins a and b and two artifacts of a, owners has 1 entry against 2 and the check fails.
  if (owners.size() != graph.size()) return fail("selected plugin has no package artifact");
  return {};
}

std::expected<PluginLock, DistributionError> parse_plugin_lock(std::string_view bytes) {
  PluginLock lock = ZOQ_TRY(parse_bounded_plugin_lock(bytes, plugin_lock_size_limit));
  if (lock.schema_version != 1) return fail("unsupported plugin schema version");
  if (!is_lower_hex_of_length(lock.requirements_sha256, 64)) return fail("invalid requirements digest");
  // A lock needs at least one resolution. With at most 32, the pairwise comparison below stays at
  // 496 pairs or fewer.
  ZOQ_TRY(unique(lock.resolutions, 1, 32));
  for (std::size_t i = 0; i < lock.resolutions.size(); ++i) {
    const auto& native = lock.resolutions[i].native;
    ZOQ_TRY(validate_identifier(native.engine_build));
    ZOQ_TRY(validate_identifier(native.abi));
    // Two resolutions for the same native target would leave the choice between them open, so each
    // is compared with the ones before it.
    for (std::size_t j = 0; j < i; ++j) {
      if (lock.resolutions[j].native == native) return fail("duplicate lock target");
    }
    ZOQ_TRY(validate_resolution_graph(lock.resolutions[i]));
  }
  return lock;
}

// Hashes the bytes as given, without parsing, so a change in whitespace alone gives another
// digest.
std::string plugin_requirements_sha256(std::string_view requirements_bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(requirements_bytes.data(), requirements_bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(2 * size);
  // The width of two keeps leading zeros, so byte 0x0a becomes "0a" and a 32-byte digest gives the
  // 64 characters that parse_plugin_lock expects.
  for (unsigned int i = 0; i < size; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return hex;
}

std::expected<void, DistributionError> check_plugin_lock_fresh(const PluginLock& lock,
                                                               std::string_view requirements_bytes) {
  // Parsing first makes broken requirements fail with their own error instead of being reported as
  // a stale lock.
  ZOQ_TRY(parse_project_plugin_requirements(requirements_bytes));
  if (plugin_requirements_sha256(requirements_bytes) != lock.requirements_sha256) return fail("stale plugin lockfile");
  return {};
}

std::expected<std::string, DistributionError> write_plugin_lock_json(const PluginLock& lock) {
  std::string bytes = serialize_plugin_lock_pretty(lock);
  // Reading the text back applies every rule of the parser, including the size limit, so a lock
  // that could not be loaded again is never returned.
  ZOQ_TRY(parse_plugin_lock(bytes));
  return bytes;
}

}  // namespace zoq::distribution
