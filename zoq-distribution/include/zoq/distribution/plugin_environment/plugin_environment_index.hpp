// PluginEnvironmentIndex: the plugin roots of a project environment, as the
// explicit environment and the prepared managed environment index files hold
// them, with its kind constant.
//
// Decoding checks shapes only. Roots stay RawPath: the environment code
// applies its rules before any use. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/raw_path.hpp"

namespace zoq::distribution {

enum class EnvironmentKind : std::uint8_t { plugin_environment };

template <>
struct JsonEnum<EnvironmentKind> {
  static constexpr std::array<std::string_view, 1> spellings{"plugin-environment"};
};

struct PluginEnvironmentIndex {
  std::uint32_t schema_version = 0;
  EnvironmentKind kind = EnvironmentKind::plugin_environment;
  std::vector<RawPath> roots;
  friend bool operator==(const PluginEnvironmentIndex&, const PluginEnvironmentIndex&) = default;
};

template <>
struct JsonRecord<PluginEnvironmentIndex> {
  static constexpr std::string_view name = "PluginEnvironmentIndex";
  static constexpr std::array fields{
      required_field<&PluginEnvironmentIndex::schema_version>("schema_version"),
      required_field<&PluginEnvironmentIndex::kind>("kind"),
      required_field<&PluginEnvironmentIndex::roots>("roots"),
  };
};

}  // namespace zoq::distribution
