// Explicit local plugin environments: the index that lists explicitly
// trusted artifact directories (its roots), and the discovery that reads every
// root's artifact document and plugin manifest, validated and keyed by
// artifact identifier. Only those two documents are read per root; the
// locked-environment plan hashes the module files it selects.
//
// The index reader is pure; discovery is blocking file reading (run it on the
// blocking pool). Nothing is written. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/plugin/plugin_artifact.hpp"
#include "zoq/distribution/plugin/plugin_manifest.hpp"
#include "zoq/distribution/plugin_environment/plugin_environment_index.hpp"

namespace zoq::distribution {

inline constexpr std::size_t kEnvironmentRootLimit = 1024;
inline constexpr std::size_t kEnvironmentRootCharacters = 4096;
// Artifact documents and manifests of all roots of one discovery together;
// exactly the limit is allowed.
inline constexpr std::uint64_t kDiscoveryMetadataBudget = 67'108'864;

// At most 1 MiB ("metadata size limit exceeded"), the strict reader, then:
// schema version 1 and at most 1024 roots ("invalid plugin environment schema
// version or root count"); every root non-empty, at most 4096 characters, no
// byte below 0x20 nor 0x7F, and unique by bytes ("invalid or duplicate plugin
// environment root").
std::expected<PluginEnvironmentIndex, DistributionError> parse_plugin_environment_index(std::string_view bytes);

struct ExplicitPluginArtifact {
  std::filesystem::path root;  // canonical
  PluginArtifact artifact;
  PluginManifest manifest;
  std::string artifact_sha256;  // of zoqPluginArtifact.json exactly as read
  std::uint64_t artifact_size = 0;
};

// Keyed by the artifact identifier, in byte order.
using ExplicitPluginArtifacts = std::map<std::string, ExplicitPluginArtifact>;

DistributionError err_discovery_budget_exceeded();

// Roots are "." (the index's directory), an absolute path used as given, or
// a package-relative path below the index's directory. Each must be a real
// directory reached without links, physically distinct from every earlier
// root ("duplicate physical plugin artifact directory"), and hold one
// artifact whose manifest matches its signed target and its identity
// ("artifact and authored plugin identity do not match"); an artifact
// identifier in two roots fails ("artifact ID {} occurs in several explicit
// roots").
std::expected<ExplicitPluginArtifacts, DistributionError> discover_explicit_plugin_artifacts(
    const std::filesystem::path& index_path);

}  // namespace zoq::distribution
