// PluginVersion: a Semantic Versioning 2.0.0 version of a plugin or package,
// at most 128 bytes, major/minor/patch within 32 bits.
//
// Ordering follows SemVer precedence and ignores build metadata; equality
// (operator==, used by exact version matches) counts it. The canonical text
// reproduces any accepted input. Plain value; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"

namespace zoq::distribution {

struct PluginVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  std::string pre;    // pre-release identifiers joined by '.', or empty
  std::string build;  // build metadata, or empty

  std::string text() const;
  // Numbers, pre-release and build metadata all equal.
  friend bool operator==(const PluginVersion&, const PluginVersion&) = default;
};

// SemVer precedence: build metadata takes no part.
std::strong_ordering compare_precedence(const PluginVersion& a, const PluginVersion& b);

// Precedence, then build metadata identifier by identifier as pre-release
// identifiers compare, none before any: a total order for listings.
std::strong_ordering compare_listing_order(const PluginVersion& a, const PluginVersion& b);

// Parses `text`: Invalid "plugin version exceeds 128 bytes", the SemVer
// parser's message, or "plugin version component exceeds uint32".
std::expected<PluginVersion, DistributionError> parse_plugin_version(std::string_view text);

// Field codec: a JSON string passed to parse_plugin_version; a refusal becomes
// a JSON error holding the rule's whole display text. Written as its text.
struct PluginVersionCodec {
  static DecodeResult<PluginVersion> decode(JsonValue& value);
  static void write(JsonWriter& out, const PluginVersion& version) { out.string(version.text()); }
};
template <>
struct JsonCodec<PluginVersion> : PluginVersionCodec {};

inline DecodeResult<PluginVersion> deserialize_plugin_version(JsonValue& value) {
  return PluginVersionCodec::decode(value);
}

}  // namespace zoq::distribution
