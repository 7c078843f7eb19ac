// PluginLock: the exact plugin packages that satisfy a project's requirements
// on each engine target, bound to the requirements file by its SHA-256; with
// PluginResolution, LockedPlugin, LockedArtifact, PluginProvenance and LockKind.
//
// The pretty text is the lock file, and project environments are named after
// its digest, so it is fixed to the byte. Locked plugins and artifacts also
// appear compact inside command results. Decoding checks shapes, plugin
// identifiers and versions; the lock rules of the plugin store run afterwards.
// Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/plugin/plugin_artifact.hpp"
#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"

namespace zoq::distribution {

enum class LockKind : std::uint8_t { plugin_lock };
template <>
struct JsonEnum<LockKind> {
  static constexpr std::array<std::string_view, 1> spellings{"plugin-lock"};
};

struct PluginProvenance {
  Provenance mode = Provenance::trusted_tuf;
  // Root digest of the repository, with trusted-tuf only.
  std::optional<std::string> repository;
  friend bool operator==(const PluginProvenance&, const PluginProvenance&) = default;
};

struct LockedPlugin {
  std::string id;  // passed the plugin identifier rule
  PluginVersion version;
  std::vector<std::string> requires_;  // each passed the plugin identifier rule
  friend bool operator==(const LockedPlugin&, const LockedPlugin&) = default;
};

struct LockedArtifact {
  std::string plugin;  // passed the plugin identifier rule
  std::string package;
  std::string artifact;
  Target manifest;
  PluginProvenance provenance;
  friend bool operator==(const LockedArtifact&, const LockedArtifact&) = default;
};

struct PluginResolution {
  NativeCompatibility native;
  std::vector<LockedPlugin> plugins;
  std::vector<LockedArtifact> artifacts;
  friend bool operator==(const PluginResolution&, const PluginResolution&) = default;
};

struct PluginLock {
  std::uint32_t schema_version = 0;
  LockKind kind = LockKind::plugin_lock;
  std::string requirements_sha256;
  std::vector<PluginResolution> resolutions;
  friend bool operator==(const PluginLock&, const PluginLock&) = default;
};

template <>
struct JsonRecord<PluginProvenance> {
  static constexpr std::string_view name = "PluginProvenance";
  static constexpr std::array fields{
      required_field<&PluginProvenance::mode>("mode"),
      optional_field<&PluginProvenance::repository>("repository"),
  };
};

template <>
struct JsonRecord<LockedPlugin> {
  static constexpr std::string_view name = "LockedPlugin";
  static constexpr std::array fields{
      required_field<&LockedPlugin::id, PluginIdentifierCodec>("id"),
      required_field<&LockedPlugin::version>("version"),
      required_field<&LockedPlugin::requires_, JsonListCodec<std::string, PluginIdentifierCodec>>("requires"),
  };
};

template <>
struct JsonRecord<LockedArtifact> {
  static constexpr std::string_view name = "LockedArtifact";
  static constexpr std::array fields{
      required_field<&LockedArtifact::plugin, PluginIdentifierCodec>("plugin"),
      required_field<&LockedArtifact::package>("package"),
      required_field<&LockedArtifact::artifact>("artifact"),
      required_field<&LockedArtifact::manifest>("manifest"),
      required_field<&LockedArtifact::provenance>("provenance"),
  };
};

template <>
struct JsonRecord<PluginResolution> {
  static constexpr std::string_view name = "PluginResolution";
  static constexpr std::array fields{
      required_field<&PluginResolution::native>("native"),
      required_field<&PluginResolution::plugins>("plugins"),
      required_field<&PluginResolution::artifacts>("artifacts"),
  };
};

template <>
struct JsonRecord<PluginLock> {
  static constexpr std::string_view name = "PluginLock";
  static constexpr std::array fields{
      required_field<&PluginLock::schema_version>("schema_version"),
      required_field<&PluginLock::kind>("kind"),
      required_field<&PluginLock::requirements_sha256>("requirements_sha256"),
      required_field<&PluginLock::resolutions>("resolutions"),
  };
};

// The lock file's bytes: pretty, two-space indentation, no final line break.
std::string serialize_plugin_lock_pretty(const PluginLock& lock);
// The bounded read of a lock document; no lock rule runs.
std::expected<PluginLock, DistributionError> parse_bounded_plugin_lock(std::string_view text, std::size_t limit);

// Compact forms used inside command results.
inline std::string serialize_locked_plugin(const LockedPlugin& plugin) { return write_compact_json(plugin); }
inline std::string serialize_locked_artifact(const LockedArtifact& artifact) { return write_compact_json(artifact); }

// Same plugin, package, artifact, manifest target and provenance.
bool resolution_entry_eq(const LockedArtifact& a, const LockedArtifact& b);

}  // namespace zoq::distribution
