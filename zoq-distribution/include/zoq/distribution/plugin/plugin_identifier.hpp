// The spelling rules of plugin metadata: dotted identifiers (plugin ids,
// publisher namespaces, capability ids), local ids, descriptive texts, unique
// lists and dependency graphs. Each failure is an Invalid DistributionError
// with one fixed message.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"

namespace zoq::distribution {

inline constexpr std::size_t plugin_identifier_segments = 3;
inline constexpr std::size_t publisher_namespace_segments = 2;
inline constexpr std::size_t capability_identifier_segments = 2;

// Starts with a-z; then a-z, 0-9 or '-'; no trailing '-', no "--".
bool is_valid_identifier_segment(std::string_view text);
// At most 128 bytes, at least `minimum_segments` valid segments split at '.'.
bool is_valid_dotted_identifier(std::string_view text, std::size_t minimum_segments);

// The identifier as an owned string, or "invalid plugin identifier: <text>".
std::expected<std::string, DistributionError> parse_plugin_identifier(std::string_view text);
// One segment of at most 64 bytes, or "invalid local ID: <text>".
std::expected<void, DistributionError> validate_local_id(std::string_view text);
// "NUL in plugin metadata", then "invalid descriptive string length" (empty or
// over `maximum` characters).
std::expected<void, DistributionError> validate_descriptive_text(std::string_view text, std::size_t maximum);

// "invalid list size" outside [minimum, maximum], then "duplicate list item"
// for the first item equal to an earlier one (list order).
template <class T, class Equal = std::equal_to<>>
std::expected<void, DistributionError> validate_unique_list(std::span<const T> items, std::size_t minimum,
                                                            std::size_t maximum, Equal equal = {}) {
  if (items.size() < minimum || items.size() > maximum) {
    return std::unexpected(DistributionError::invalid("invalid list size"));
  }
  for (std::size_t i = 1; i < items.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (equal(items[j], items[i])) return std::unexpected(DistributionError::invalid("duplicate list item"));
    }
  }
  return {};
}

// Every dependency names another entry ("unknown or self-referencing
// dependency"), checked for all entries first; then no cycle ("cyclic
// dependencies").
std::expected<void, DistributionError> validate_dependency_graph(
    const std::map<std::string, std::vector<std::string>>& graph);

// Field codec: a JSON string passed to parse_plugin_identifier; a refusal
// becomes a JSON error holding the rule's whole display text.
struct PluginIdentifierCodec {
  static DecodeResult<std::string> decode(JsonValue& value);
  static void write(JsonWriter& out, const std::string& id) { out.string(id); }
};

inline DecodeResult<std::string> deserialize_plugin_identifier(JsonValue& value) {
  return PluginIdentifierCodec::decode(value);
}

}  // namespace zoq::distribution
