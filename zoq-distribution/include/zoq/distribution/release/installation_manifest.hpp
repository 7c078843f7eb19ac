// InstallationManifest: the receipt zoqInstallation.json of a managed engine
// installation (which installation, which release from which signed release
// manifest, its build, the binary directory, the installed component closure,
// provenance and ownership); its reader, its check against the verified
// release, and its exact pretty and compact texts.
//
// Downloads write the receipt when they publish an installation and read it
// again when they audit one; engine verification reads it. Plain values and
// pure functions; any thread.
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
#include "zoq/distribution/release/build_manifest.hpp"
#include "zoq/distribution/release/release_manifest.hpp"

namespace zoq::distribution {

// The single value of a receipt's "kind".
enum class InstallationKind : std::uint8_t { installation };
// Who maintains an installation: only the launcher itself, so far.
enum class Ownership : std::uint8_t { managed };

template <>
struct JsonEnum<InstallationKind> {
  static constexpr std::array<std::string_view, 1> spellings{"installation"};
};
template <>
struct JsonEnum<Ownership> {
  static constexpr std::array<std::string_view, 1> spellings{"managed"};
};

struct InstallationManifest {
  std::uint32_t schema_version = 0;
  InstallationKind kind = InstallationKind::installation;
  Product product = Product::zoq_engine;
  // Canonical lower-case hyphenated UUID, not nil.
  std::string installation_id;
  std::string release_id;
  // The signed release manifest the installation was made from.
  Target release_manifest;
  BuildManifest build;
  std::string binary_directory;
  // The complete dependency closure of the chosen components, "runtime"
  // included, in the order recorded.
  std::vector<std::string> components;
  Provenance provenance = Provenance::trusted_tuf;
  Ownership ownership = Ownership::managed;
  friend bool operator==(const InstallationManifest&, const InstallationManifest&) = default;
};

template <>
struct JsonRecord<InstallationManifest> {
  static constexpr std::string_view name = "InstallationManifest";
  static constexpr std::array fields{
      required_field<&InstallationManifest::schema_version>("schema_version"),
      required_field<&InstallationManifest::kind>("kind"),
      required_field<&InstallationManifest::product>("product"),
      required_field<&InstallationManifest::installation_id>("installation_id"),
      required_field<&InstallationManifest::release_id>("release_id"),
      required_field<&InstallationManifest::release_manifest>("release_manifest"),
      required_field<&InstallationManifest::build>("build"),
      required_field<&InstallationManifest::binary_directory>("binary_directory"),
      required_field<&InstallationManifest::components>("components"),
      required_field<&InstallationManifest::provenance>("provenance"),
      required_field<&InstallationManifest::ownership>("ownership"),
  };
};

inline constexpr std::size_t max_installation_components = 128;

// Bounded read (1 MiB) and decoding, then validate_installation_manifest.
std::expected<InstallationManifest, DistributionError> read_installation_manifest(std::string_view text);

// The receipt rules in order, the first failure as the rule produced it:
// "unsupported installation schema"; "invalid installation UUID" for a text
// that is no UUID, "installation UUID must be canonical and nonzero" for the
// nil UUID or any spelling but the canonical one; release id identifier;
// release manifest target; validate_build_manifest; binary directory path;
// "empty installation component set"; components distinct (at most 128), then
// identifiers in sorted order.
std::expected<void, DistributionError> validate_installation_manifest(const InstallationManifest& installation);

// Success when the receipt records `release` as read through `release_target`
// and lists exactly the closure of its own components. Invalid "installation
// metadata does not match verified release" when the target (exact path, size,
// digest), release id, build (every field, features in order) or binary
// directory differ; then planning's errors unchanged (the release's
// validation, "unknown component: <id>", ...); then "installation component
// closure incomplete" when the planned and recorded sets differ. The
// installation id, provenance and ownership are not compared.
std::expected<void, DistributionError> check_installation_matches_release(const InstallationManifest& installation,
                                                                          const ReleaseManifest& release,
                                                                          const Target& release_target);
// The same for a release already validated, which is not validated again.
std::expected<void, DistributionError> check_installation_matches_release(const InstallationManifest& installation,
                                                                          const ValidatedReleaseManifest& release,
                                                                          const Target& release_target);

// Appends the exact bytes of zoqInstallation.json: two-space indentation, no
// line break after the final "}".
void serialize_installation_manifest_pretty(const InstallationManifest& installation, std::string& output);
// Appends the compact text (no whitespace) for command results.
void serialize_installation_manifest(const InstallationManifest& installation, std::string& output);

}  // namespace zoq::distribution
