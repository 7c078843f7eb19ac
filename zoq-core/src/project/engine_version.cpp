/*
 * Parses engine versions of exactly three dot-separated numbers and compares a required version
 * with a provided one. The comparison parses both texts first, and a text that fails to parse
 * gives Unknown rather than Incompatible.
 */
#include "zoq/core/project/engine_version.hpp"

#include <charconv>
#include <tuple>

namespace zoq::core::project {

namespace {

std::optional<std::uint32_t> parse_part(std::string_view part) {
  // from_chars takes no leading plus, so one is dropped here: "+5" reads as 5, while "++5" fails
  // the digit check below.
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Digits alone can still overflow: 4294967296 does not fit 32 bits and is refused.
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<EngineVersion> parse_engine_version(std::string_view text) {
  std::uint32_t values[3];
  std::size_t count = 0;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = text.find('.', begin);
    const std::string_view part = text.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin);
    // Refusing a fourth part before it is stored keeps the write to values in bounds.
    if (count == 3) return std::nullopt;
    const auto value = parse_part(part);
    if (!value) return std::nullopt;
    values[count++] = *value;
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  if (count != 3) return std::nullopt;
  return EngineVersion{values[0], values[1], values[2]};
}

VersionCompatibility engine_version_compatibility(std::string_view required, std::string_view provided) {
  const auto need = parse_engine_version(required);
  if (!need) return VersionCompatibility::Unknown;
  const auto have = parse_engine_version(provided);
  if (!have) return VersionCompatibility::Unknown;
  if (need->major != have->major) return VersionCompatibility::Incompatible;
  // Pairs compare minor first, then patch: needing 1.4.2, 1.5.0 is compatible and 1.4.1 is not.
  return std::tie(have->minor, have->patch) >= std::tie(need->minor, need->patch) ? VersionCompatibility::Compatible
                                                                                  : VersionCompatibility::Incompatible;
}

}  // namespace zoq::core::project
