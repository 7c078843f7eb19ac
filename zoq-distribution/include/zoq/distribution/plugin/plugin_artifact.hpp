// The parts of a plugin artifact document: NativeCompatibility (the engine
// build and target native code needs, also the target of a lock resolution),
// ModuleFile, PackageDependency and the ArtifactKind constant.
//
// Decoding checks shapes only; the artifact rules of the plugin store run
// afterwards. Only NativeCompatibility is ever written. Plain values; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/raw_path.hpp"
#include "zoq/distribution/plugin/version_range.hpp"

namespace zoq::distribution {

enum class ArtifactKind : std::uint8_t { plugin_artifact };
template <>
struct JsonEnum<ArtifactKind> {
  static constexpr std::array<std::string_view, 1> spellings{"plugin-artifact"};
};

struct NativeCompatibility {
  std::string engine_build;
  std::string abi;
  Platform platform = Platform::linux_;
  Architecture architecture = Architecture::x86_64;
  Configuration configuration = Configuration::shipping;
  friend bool operator==(const NativeCompatibility&, const NativeCompatibility&) = default;
};

struct ModuleFile {
  std::string id;
  // Package-relative; must name an inventory entry, which the store checks.
  RawPath path;
  friend bool operator==(const ModuleFile&, const ModuleFile&) = default;
};

struct PackageDependency {
  std::string package;
  VersionRange version;
  friend bool operator==(const PackageDependency&, const PackageDependency&) = default;
};

template <>
struct JsonRecord<NativeCompatibility> {
  static constexpr std::string_view name = "NativeCompatibility";
  static constexpr std::array fields{
      required_field<&NativeCompatibility::engine_build>("engine_build"),
      required_field<&NativeCompatibility::abi>("abi"),
      required_field<&NativeCompatibility::platform>("platform"),
      required_field<&NativeCompatibility::architecture>("architecture"),
      required_field<&NativeCompatibility::configuration>("configuration"),
  };
};

template <>
struct JsonRecord<ModuleFile> {
  static constexpr std::string_view name = "ModuleFile";
  static constexpr std::array fields{
      required_field<&ModuleFile::id>("id"),
      required_field<&ModuleFile::path>("path"),
  };
};

template <>
struct JsonRecord<PackageDependency> {
  static constexpr std::string_view name = "PackageDependency";
  static constexpr std::array fields{
      required_field<&PackageDependency::package>("package"),
      required_field<&PackageDependency::version>("version"),
  };
};

}  // namespace zoq::distribution
