// ReleaseManifest: the signed description of one engine release (build,
// binary directory, host requirements, components with archives and complete
// file inventories, default components, installation profiles), its bounded
// reader and its rule set.
//
// A manifest is trusted only once validate_release_manifest has accepted it;
// downloads, staging and planning rely on that. A ValidatedReleaseManifest
// carries that acceptance, so whoever holds one does not validate again.
// Plain values and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"
#include "zoq/distribution/release/build_manifest.hpp"

namespace zoq::distribution {

// The single value of a release manifest's "kind".
enum class ReleaseKind : std::uint8_t { release };

template <>
struct JsonEnum<ReleaseKind> {
  static constexpr std::array<std::string_view, 1> spellings{"release"};
};

struct Component {
  std::string id;
  std::vector<std::string> dependencies;
  Archive archive;
  std::vector<FileEntry> files;
  friend bool operator==(const Component&, const Component&) = default;
};

struct Requirements {
  std::string os_baseline;
  std::vector<std::string> system_dependencies;
  friend bool operator==(const Requirements&, const Requirements&) = default;
};

struct ProfilePlugin {
  std::string id;  // a plugin identifier, as written
  PluginVersion version;
  friend bool operator==(const ProfilePlugin&, const ProfilePlugin&) = default;
};

struct ProfileContent {
  ContentKind type = ContentKind::sample;
  std::string id;
  PluginVersion version;
  friend bool operator==(const ProfileContent&, const ProfileContent&) = default;
};

struct InstallationProfile {
  std::string id;
  std::string name;
  std::vector<std::string> components;
  std::vector<ProfilePlugin> plugins;
  std::vector<ProfileContent> content;
  friend bool operator==(const InstallationProfile&, const InstallationProfile&) = default;
};

struct ReleaseManifest {
  std::uint32_t schema_version = 0;
  ReleaseKind kind = ReleaseKind::release;
  Product product = Product::zoq_engine;
  std::string release_id;
  Channel channel = Channel::stable;
  BuildManifest build;
  std::string binary_directory;
  Requirements requirements;
  std::vector<std::string> default_components;
  std::vector<InstallationProfile> profiles;
  std::vector<Component> components;
  friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;
};

template <>
struct JsonRecord<Component> {
  static constexpr std::string_view name = "Component";
  static constexpr std::array fields{
      required_field<&Component::id>("id"),
      required_field<&Component::dependencies>("dependencies"),
      required_field<&Component::archive>("archive"),
      required_field<&Component::files>("files"),
  };
};

template <>
struct JsonRecord<Requirements> {
  static constexpr std::string_view name = "Requirements";
  static constexpr std::array fields{
      required_field<&Requirements::os_baseline>("os_baseline"),
      required_field<&Requirements::system_dependencies>("system_dependencies"),
  };
};

template <>
struct JsonRecord<ProfilePlugin> {
  static constexpr std::string_view name = "ProfilePlugin";
  static constexpr std::array fields{
      required_field<&ProfilePlugin::id, PluginIdentifierCodec>("id"),
      required_field<&ProfilePlugin::version>("version"),
  };
};

template <>
struct JsonRecord<ProfileContent> {
  static constexpr std::string_view name = "ProfileContent";
  static constexpr std::array fields{
      required_field<&ProfileContent::type>("type"),
      required_field<&ProfileContent::id, PluginIdentifierCodec>("id"),
      required_field<&ProfileContent::version>("version"),
  };
};

template <>
struct JsonRecord<InstallationProfile> {
  static constexpr std::string_view name = "InstallationProfile";
  static constexpr std::array fields{
      required_field<&InstallationProfile::id>("id"),
      required_field<&InstallationProfile::name>("name"),
      required_field<&InstallationProfile::components>("components"),
      defaulted_field<&InstallationProfile::plugins, JsonCodec<std::vector<ProfilePlugin>>, WhenEmpty::omit>("plugins"),
      defaulted_field<&InstallationProfile::content, JsonCodec<std::vector<ProfileContent>>, WhenEmpty::omit>("content"),
  };
};

template <>
struct JsonRecord<ReleaseManifest> {
  static constexpr std::string_view name = "ReleaseManifest";
  static constexpr std::array fields{
      required_field<&ReleaseManifest::schema_version>("schema_version"),
      required_field<&ReleaseManifest::kind>("kind"),
      required_field<&ReleaseManifest::product>("product"),
      required_field<&ReleaseManifest::release_id>("release_id"),
      required_field<&ReleaseManifest::channel>("channel"),
      required_field<&ReleaseManifest::build>("build"),
      required_field<&ReleaseManifest::binary_directory>("binary_directory"),
      required_field<&ReleaseManifest::requirements>("requirements"),
      required_field<&ReleaseManifest::default_components>("default_components"),
      defaulted_field<&ReleaseManifest::profiles, JsonCodec<std::vector<InstallationProfile>>, WhenEmpty::omit>(
          "profiles"),
      required_field<&ReleaseManifest::components>("components"),
  };
};

inline constexpr std::size_t max_release_components = 128;
inline constexpr std::size_t max_component_files = 100'000;
inline constexpr std::size_t max_installation_profiles = 32;
inline constexpr std::size_t max_profile_packages = 64;
inline constexpr std::size_t max_component_list = 128;

// A release manifest that the release rules accepted. Only reading and
// validation make one, and it gives read access only, so the rules hold for
// as long as it lives.
class ValidatedReleaseManifest {
 public:
  const ReleaseManifest& manifest() const { return manifest_; }
  const ReleaseManifest& operator*() const { return manifest_; }
  const ReleaseManifest* operator->() const { return &manifest_; }
  operator const ReleaseManifest&() const { return manifest_; }
  // Hands the record out; what is done with it afterwards is not validated.
  ReleaseManifest release() && { return std::move(manifest_); }

 private:
  friend std::expected<ValidatedReleaseManifest, DistributionError> validated_release_manifest(ReleaseManifest);
  explicit ValidatedReleaseManifest(ReleaseManifest manifest) : manifest_(std::move(manifest)) {}
  ReleaseManifest manifest_;
};

// Bounded read (64 MiB), decoding, then the release rules.
std::expected<ValidatedReleaseManifest, DistributionError> read_release_manifest(std::string_view text);
// The release rules in order; the first failure, as the rule produced it.
std::expected<void, DistributionError> validate_release_manifest(const ReleaseManifest& manifest);
// The release rules over `manifest`, which is kept as validated.
std::expected<ValidatedReleaseManifest, DistributionError> validated_release_manifest(ReleaseManifest manifest);

std::string serialize_release_manifest(const ReleaseManifest& manifest);
// Fixed byte for byte: profile fingerprints are digests of it.
std::string serialize_installation_profile(const InstallationProfile& profile);

}  // namespace zoq::distribution
