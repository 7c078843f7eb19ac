/*
 * Holds the text rules that manifests, artifacts and locks share, along with the dependency graph
 * check used for both modules and plugins. Dotted identifiers and local IDs both build on the
 * single segment rule, and the JSON codec applies the plugin identifier rule while decoding, so a
 * malformed identifier fails before any later rule sees it.
 */
#include "zoq/distribution/plugin/plugin_identifier.hpp"

#include <set>

namespace zoq::distribution {
namespace {

constexpr bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10: the bytes C3
// A9 count as one. It does not check that the text is well-formed UTF-8.
std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

// Accepts "a-1" but refuses "1a", "a-" and "a--b", so hyphens only ever stand singly between other
// characters.
bool is_valid_identifier_segment(std::string_view text) {
  if (text.empty() || !is_lower(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!is_lower(c) && !is_digit(c) && c != '-') return false;
    if (c == '-' && text[i - 1] == '-') return false;
  }
  return text.back() != '-';
}

bool is_valid_dotted_identifier(std::string_view text, std::size_t minimum_segments) {
  if (text.size() > 128) return false;
  std::size_t segments = 1;
  for (char c : text) segments += c == '.';
  if (segments < minimum_segments) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('.', start);
    // Adjacent, leading or trailing dots produce an empty segment, which the segment rule refuses:
    // "a." is split into "a" and "".
    if (!is_valid_identifier_segment(text.substr(start, end == std::string_view::npos ? end : end - start))) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::expected<std::string, DistributionError> parse_plugin_identifier(std::string_view text) {
  if (!is_valid_dotted_identifier(text, plugin_identifier_segments)) {
    return std::unexpected(DistributionError::invalid("invalid plugin identifier: " + std::string(text)));
  }
  return std::string(text);
}

std::expected<void, DistributionError> validate_local_id(std::string_view text) {
  if (text.size() > 64 || !is_valid_identifier_segment(text)) {
    return std::unexpected(DistributionError::invalid("invalid local ID: " + std::string(text)));
  }
  return {};
}

// The maximum is in characters, not bytes, so text outside ASCII may take up more bytes than this
// number.
std::expected<void, DistributionError> validate_descriptive_text(std::string_view text, std::size_t maximum) {
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(DistributionError::invalid("NUL in plugin metadata"));
  }
  if (text.empty() || count_characters(text) > maximum) {
    return std::unexpected(DistributionError::invalid("invalid descriptive string length"));
  }
  return {};
}

std::expected<void, DistributionError> validate_dependency_graph(
    const std::map<std::string, std::vector<std::string>>& graph) {
  // Each dependency has to be a key of the graph. Without this, an unknown name would never
  // resolve and would be reported below as a cycle.
  for (const auto& [id, dependencies] : graph) {
    for (const auto& dependency : dependencies) {
      if (dependency == id || !graph.contains(dependency)) {
        return std::unexpected(DistributionError::invalid("unknown or self-referencing dependency"));
      }
    }
  }
  // Repeated passes resolve the nodes whose dependencies are all resolved. With a needing b and b
  // needing c, the first pass adds c, the second b and the third a. With a and b needing each
  // other, a pass adds nothing, which proves a cycle. An empty graph passes at once.
  std::set<std::string_view> resolved;
  while (resolved.size() < graph.size()) {
    const std::size_t before = resolved.size();
    for (const auto& [id, dependencies] : graph) {
      if (resolved.contains(id)) continue;
      bool ready = true;
      for (const auto& dependency : dependencies) {
        if (!resolved.contains(dependency)) {
          ready = false;
          break;
        }
      }
      if (ready) resolved.insert(id);
    }
    if (resolved.size() == before) return std::unexpected(DistributionError::invalid("cyclic dependencies"));
  }
  return {};
}

DecodeResult<std::string> PluginIdentifierCodec::decode(JsonValue& value) {
  if (value.kind() != JsonValue::Kind::string) return std::unexpected(json_invalid_type(value, "a string"));
  auto parsed = parse_plugin_identifier(value.as_string());
  if (!parsed) return std::unexpected(JsonError(parsed.error().display()));
  // The parsed copy serves only for the verdict; the string itself is moved out of the JSON value,
  // which must not be read for its text afterwards.
  return std::move(value.as_string());
}

}  // namespace zoq::distribution
