// BuildManifest: the zoqBuildManifest.json of an engine build (identity,
// target, compiler, C++ ABI, features and named entry points), its reader and
// rule set, and the ABI and build comparisons.
//
// Nested in release manifests and installation receipts; read from staged and
// local builds by downloads and projects. Plain values and pure functions; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/json_map_codec.hpp"

namespace zoq::distribution {

// The single value of a build manifest's "kind".
enum class BuildKind : std::uint8_t { build };

template <>
struct JsonEnum<BuildKind> {
  static constexpr std::array<std::string_view, 1> spellings{"build"};
};

struct Compiler {
  CompilerId id = CompilerId::gcc;
  std::string version;
  friend bool operator==(const Compiler&, const Compiler&) = default;
};

struct Abi {
  std::string id;
  std::uint32_t cxx_standard = 0;
  StandardLibrary standard_library = StandardLibrary::libstdcxx;
  std::string runtime;
  friend bool operator==(const Abi&, const Abi&) = default;
};

struct EntryPoint {
  // Relative to the installation's binary directory.
  std::string path;
  std::string component;
  friend bool operator==(const EntryPoint&, const EntryPoint&) = default;
};

struct BuildManifest {
  std::uint32_t schema_version = 0;
  BuildKind kind = BuildKind::build;
  Product product = Product::zoq_engine;
  std::string build_id;
  std::string version;
  std::string revision;
  bool dirty = false;
  Platform platform = Platform::linux_;
  Architecture architecture = Architecture::x86_64;
  Configuration configuration = Configuration::shipping;
  Compiler compiler;
  Abi abi;
  // Document order.
  std::vector<std::string> features;
  std::map<std::string, EntryPoint> entry_points;
  // Every field, features in order, texts byte for byte.
  friend bool operator==(const BuildManifest&, const BuildManifest&) = default;
};

template <>
struct JsonRecord<Compiler> {
  static constexpr std::string_view name = "Compiler";
  static constexpr std::array fields{
      required_field<&Compiler::id>("id"),
      required_field<&Compiler::version>("version"),
  };
};

template <>
struct JsonRecord<Abi> {
  static constexpr std::string_view name = "Abi";
  static constexpr std::array fields{
      required_field<&Abi::id>("id"),
      required_field<&Abi::cxx_standard>("cxx_standard"),
      required_field<&Abi::standard_library>("standard_library"),
      required_field<&Abi::runtime>("runtime"),
  };
};

template <>
struct JsonRecord<EntryPoint> {
  static constexpr std::string_view name = "EntryPoint";
  static constexpr std::array fields{
      required_field<&EntryPoint::path>("path"),
      required_field<&EntryPoint::component>("component"),
  };
};

template <>
struct JsonRecord<BuildManifest> {
  static constexpr std::string_view name = "BuildManifest";
  static constexpr std::array fields{
      required_field<&BuildManifest::schema_version>("schema_version"),
      required_field<&BuildManifest::kind>("kind"),
      required_field<&BuildManifest::product>("product"),
      required_field<&BuildManifest::build_id>("build_id"),
      required_field<&BuildManifest::version>("version"),
      required_field<&BuildManifest::revision>("revision"),
      required_field<&BuildManifest::dirty>("dirty"),
      required_field<&BuildManifest::platform>("platform"),
      required_field<&BuildManifest::architecture>("architecture"),
      required_field<&BuildManifest::configuration>("configuration"),
      required_field<&BuildManifest::compiler>("compiler"),
      required_field<&BuildManifest::abi>("abi"),
      required_field<&BuildManifest::features>("features"),
      required_field<&BuildManifest::entry_points>("entry_points"),
  };
};

inline constexpr std::size_t max_build_features = 128;
inline constexpr std::size_t max_entry_points = 128;

// Bounded read (1 MiB), decoding, then validate_build_manifest.
std::expected<BuildManifest, DistributionError> read_build_manifest(std::string_view text);
// The rules in order; the first failure as Invalid.
std::expected<void, DistributionError> validate_build_manifest(const BuildManifest& build);
// Same id, standard, library and runtime; case matters.
bool abi_eq(const Abi& left, const Abi& right);

std::string serialize_build_manifest(const BuildManifest& build);
std::string serialize_build_manifest_pretty(const BuildManifest& build);

}  // namespace zoq::distribution
