// Engine version texts ("major.minor.patch") and the rule that says whether a
// build can open a project. Pure functions, safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zoq::core::project {

struct EngineVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const EngineVersion&) const = default;
};

// Stored values are part of the contract.
enum class VersionCompatibility : std::uint8_t {
  Incompatible = 0,
  Compatible = 1,
  Unknown = 2,
};

// The triple of a text of exactly three "."-separated parts, each an optional
// single "+" and ASCII digits with a value that fits 32 bits; nothing otherwise.
std::optional<EngineVersion> parse_engine_version(std::string_view text);

// Whether a build of version `provided` serves a project made for `required`:
// same major, and (minor, patch) not older. Unknown when either text is
// invalid.
VersionCompatibility engine_version_compatibility(std::string_view required, std::string_view provided);

}  // namespace zoq::core::project
