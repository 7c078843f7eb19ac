/*
 * Parses plugin version text strictly by the SemVer grammar and orders the results. parse_semver
 * hands one string_view by reference to numeric, dot and identifier; each takes its part off the
 * front when it succeeds, so the order of calls is the grammar, and text left over is an error.
 * These steps return an empty optional on success and a Failure with the message otherwise. The
 * public parser adds a length limit, and the JSON decoder goes through it. compare_precedence
 * ignores build metadata, while compare_listing_order uses it to separate versions that are
 * otherwise equal.
 */
#include "zoq/distribution/plugin/plugin_version.hpp"

#include <optional>

#include <fmt/format.h>

namespace zoq::distribution {
namespace {

enum class Part { major, minor, patch, pre, build };

std::string_view part_name(Part part) {
  switch (part) {
    case Part::major: return "major version number";
    case Part::minor: return "minor version number";
    case Part::patch: return "patch version number";
    case Part::pre: return "pre-release identifier";
    case Part::build: return "build metadata";
  }
  return {};
}

// The character at the start of `text` as the parser quotes it: one whole UTF-8
// character in single quotes, NUL as '\0', escapes as a debug form writes them.
std::string quoted_char(std::string_view text) {
  // Callers must pass at least one byte.
  const unsigned char c = static_cast<unsigned char>(text[0]);
  if (c == 0) return "'\\0'";
  if (c == '\'') return "'\\''";
  if (c == '\\') return "'\\\\'";
  if (c == '\n') return "'\\n'";
  if (c == '\r') return "'\\r'";
  if (c == '\t') return "'\\t'";
  if (c < 0x20 || c == 0x7f) return fmt::format("'\\u{{{:x}}}'", c);
  std::size_t length = 1;
  if (c >= 0xF0) length = 4;
  else if (c >= 0xE0) length = 3;
  else if (c >= 0xC0) length = 2;
  // The lead byte gives the length; a sequence cut off by the end of the text is quoted only as
  // far as it goes.
  return fmt::format("'{}'", text.substr(0, std::min(length, text.size())));
}

struct Failure {
  std::string message;
};

using Step = std::optional<Failure>;

Step numeric(std::string_view& text, Part part, std::uint64_t& value) {
  std::size_t length = 0;
  value = 0;
  while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
    // A value still 0 after the first digit means that digit was 0, so "0" passes but "00" and
    // "01" are refused.
    if (value == 0 && length > 0) return Failure{fmt::format("invalid leading zero in {}", part_name(part))};
    const std::uint64_t digit = static_cast<std::uint64_t>(text[length] - '0');
    // Tested before multiplying, so the value cannot wrap. After 1844674407370955161, a digit 5
    // gives exactly UINT64_MAX and passes; with 6 the bound drops to 1844674407370955160 and the
    // number is refused.
    if (value > (UINT64_MAX - digit) / 10) return Failure{fmt::format("value of {} exceeds u64::MAX", part_name(part))};
    value = value * 10 + digit;
    ++length;
  }
  if (length > 0) {
    text.remove_prefix(length);
    return std::nullopt;
  }
  if (!text.empty()) {
    return Failure{fmt::format("unexpected character {} while parsing {}", quoted_char(text), part_name(part))};
  }
  return Failure{fmt::format("unexpected end of input while parsing {}", part_name(part))};
}

Step dot(std::string_view& text, Part part) {
  if (!text.empty() && text[0] == '.') {
    text.remove_prefix(1);
    return std::nullopt;
  }
  if (!text.empty()) return Failure{fmt::format("unexpected character {} after {}", quoted_char(text), part_name(part))};
  return Failure{fmt::format("unexpected end of input while parsing {}", part_name(part))};
}

// Dot-separated identifiers of letters, digits and '-'; stops at any other byte.
Step identifier(std::string_view& text, Part part, std::string& out) {
  // accumulated counts the bytes of finished segments with their dots, segment those of the
  // current one. For "rc.1+b" the loop meets '.' at 0 and 2, goes on from 3 and 0, and stops at
  // '+' with 3 and 1, leaving "+b" in text.
  std::size_t accumulated = 0;
  std::size_t segment = 0;
  bool nondigit = false;
  while (true) {
    const std::size_t at = accumulated + segment;
    const int c = at < text.size() ? static_cast<unsigned char>(text[at]) : -1;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-') {
      ++segment;
      nondigit = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      ++segment;
      continue;
    }
    if (segment == 0) {
      // Finding no identifier at all is a success with an empty out; parse_semver turns that into
      // an error.
      if (accumulated == 0 && c != '.') {
        out.clear();
        return std::nullopt;
      }
      return Failure{fmt::format("empty identifier segment in {}", part_name(part))};
    }
    // Only numeric pre-release segments are held to this: "01" fails, while "0", "0a" and a build
    // segment "01" pass.
    if (part == Part::pre && segment > 1 && !nondigit && text[accumulated] == '0') {
      return Failure{fmt::format("invalid leading zero in {}", part_name(part))};
    }
    accumulated += segment;
    if (c == '.') {
      ++accumulated;
      segment = 0;
      nondigit = false;
    } else {
      out.assign(text.substr(0, accumulated));
      text.remove_prefix(accumulated);
      return std::nullopt;
    }
  }
}

std::expected<PluginVersion, std::string> parse_semver(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
  std::uint64_t numbers[3];
  const Part parts[3] = {Part::major, Part::minor, Part::patch};
  for (int i = 0; i < 3; ++i) {
    if (auto failure = numeric(text, parts[i], numbers[i])) return std::unexpected(std::move(failure->message));
    if (i < 2) {
      if (auto failure = dot(text, parts[i])) return std::unexpected(std::move(failure->message));
    }
  }
  PluginVersion version;
  // Remembers the last part parsed, so that the error for leftover text can name it.
  Part part = Part::patch;
  if (!text.empty() && text[0] == '-') {
    text.remove_prefix(1);
    part = Part::pre;
    if (auto failure = identifier(text, part, version.pre)) return std::unexpected(std::move(failure->message));
    if (version.pre.empty()) return std::unexpected(fmt::format("empty identifier segment in {}", part_name(part)));
  }
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    part = Part::build;
    if (auto failure = identifier(text, part, version.build)) return std::unexpected(std::move(failure->message));
    if (version.build.empty()) return std::unexpected(fmt::format("empty identifier segment in {}", part_name(part)));
  }
  if (!text.empty()) {
    return std::unexpected(fmt::format("unexpected character {} after {}", quoted_char(text), part_name(part)));
  }
  // The width check follows the whole syntax check.
  if (numbers[0] > UINT32_MAX || numbers[1] > UINT32_MAX || numbers[2] > UINT32_MAX) {
    return std::unexpected(std::string("plugin version component exceeds uint32"));
  }
  version.major = static_cast<std::uint32_t>(numbers[0]);
  version.minor = static_cast<std::uint32_t>(numbers[1]);
  version.patch = static_cast<std::uint32_t>(numbers[2]);
  return version;
}

// An empty string stands for a release and ranks above any pre-release, so 1.0.0-rc comes before
// 1.0.0.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return std::strong_ordering::equal;
  if (a.empty()) return std::strong_ordering::greater;
  if (b.empty()) return std::strong_ordering::less;
  auto all_digits = [](std::string_view s) {
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  while (true) {
    const std::size_t ea = a.find('.');
    const std::size_t eb = b.find('.');
    const std::string_view ia = a.substr(0, ea);
    const std::string_view ib = b.substr(0, eb);
    const bool da = all_digits(ia);
    const bool db = all_digits(ib);
    std::strong_ordering order = std::strong_ordering::equal;
    if (da && db) {
      // Parsed pre-release numbers have no leading zeros, so the longer one is larger and equal
      // lengths compare by bytes. 9 sorts before 10 by length alone, with no conversion that could
      // overflow.
      order = ia.size() <=> ib.size();
      if (order == 0) order = ia <=> ib;
    } else if (da) {
      return std::strong_ordering::less;
    } else if (db) {
      return std::strong_ordering::greater;
    } else {
      order = ia <=> ib;
    }
    if (order != 0) return order;
    const bool more_a = ea != std::string_view::npos;
    const bool more_b = eb != std::string_view::npos;
    // All shared identifiers are equal here, so the side with more of them is greater: "rc" comes
    // before "rc.1".
    if (!more_a || !more_b) return more_a <=> more_b;
    a.remove_prefix(ea + 1);
    b.remove_prefix(eb + 1);
  }
}

}  // namespace

// Writes the form that parse_semver reads: pre-release before build metadata, each with its sign
// only when it is not empty.
std::string PluginVersion::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering compare_precedence(const PluginVersion& a, const PluginVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  return compare_pre(a.pre, b.pre);
}

std::strong_ordering compare_listing_order(const PluginVersion& a, const PluginVersion& b) {
  if (auto order = compare_precedence(a, b); order != 0) return order;
  // compare_pre ranks an empty string highest, but here a version without build metadata lists
  // before one that has it, so empty builds are settled first.
  if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
  return compare_pre(a.build, b.build);
}

std::expected<PluginVersion, DistributionError> parse_plugin_version(std::string_view text) {
  if (text.size() > 128) return std::unexpected(DistributionError::invalid("plugin version exceeds 128 bytes"));
  auto parsed = parse_semver(text);
  if (!parsed) return std::unexpected(DistributionError::invalid(parsed.error()));
  return std::move(*parsed);
}

// A value that is not a string gets a type error and never reaches the parser; a syntax error
// keeps the parser's message inside a JSON error.
DecodeResult<PluginVersion> PluginVersionCodec::decode(JsonValue& value) {
  if (value.kind() != JsonValue::Kind::string) return std::unexpected(json_invalid_type(value, "a string"));
  auto parsed = parse_plugin_version(value.as_string());
  if (!parsed) return std::unexpected(JsonError(parsed.error().display()));
  return std::move(*parsed);
}

}  // namespace zoq::distribution
