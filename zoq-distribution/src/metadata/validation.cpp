/*
 * Checks metadata fields against fixed rules and reports the first breach as an invalid-metadata
 * error. Most checks are byte tests on a string view that need no allocation until a message is
 * built. Path checking splits on slashes and applies one segment rule to each piece, and target
 * checking combines that with a size bound and a digest format. Some checks also return what they
 * worked out, such as the parsed version, the set of items or the new total.
 */
#include "zoq/distribution/metadata/validation.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace zoq::distribution {
namespace {

constexpr bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

std::unexpected<DistributionError> invalid(std::string message) {
  return std::unexpected(DistributionError::invalid(message));
}

constexpr char ascii_upper(char c) { return is_lower(static_cast<unsigned char>(c)) ? static_cast<char>(c - 'a' + 'A') : c; }

// Device names that the outside format refuses on every platform. Runs for
// every segment of every inventory path, so it allocates nothing.
bool is_reserved_name(std::string_view segment) {
  // The name is judged up to its first dot, so "con.txt" and "com1.tar.gz" are refused as well.
  // Spaces before the dot are dropped next, which catches "aux .txt".
  std::string_view base = segment.substr(0, segment.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (base.size() != 3 && base.size() != 4) return false;
  const char upper[3] = {ascii_upper(base[0]), ascii_upper(base[1]), ascii_upper(base[2])};
  const std::string_view stem(upper, 3);
  if (base.size() == 3) return stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL";
  // Takes one digit, 0 included: "com0" is refused, while "com10" has five characters and passed
  // out above.
  return (stem == "COM" || stem == "LPT") && is_digit(static_cast<unsigned char>(base[3]));
}

// The bytes a path segment may hold; inventories run every path byte through it.
constexpr std::array<bool, 256> segment_bytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    table[c] = is_lower(b) || is_upper(b) || is_digit(b) || b == ' ' || b == '+' || b == '-' || b == '.' || b == '_';
  }
  return table;
}();

bool is_safe_segment(std::string_view segment) {
  // Empty segments come from a leading, trailing or doubled slash, so this also refuses absolute
  // paths.
  if (segment.empty() || segment == "." || segment == "..") return false;
  if (is_reserved_name(segment)) return false;
  // Windows drops trailing dots and spaces, so such a name could end up meaning a different file
  // there.
  if (segment.back() == ' ' || segment.back() == '.') return false;
  for (unsigned char c : segment) {
    if (!segment_bytes[c]) return false;
  }
  return true;
}

constexpr std::uint64_t every_byte(unsigned char c) { return 0x0101010101010101ULL * c; }

// Whether all eight bytes are 0-9 or a-f. Once no byte has its high bit set,
// (x | 0x80..) - c borrows across no byte and leaves a byte's high bit set
// exactly when that byte is at least c.
bool is_lower_hex_word(std::uint64_t word) {
  constexpr std::uint64_t high = every_byte(0x80);
  // Must come first: the comparisons below hold only for bytes under 0x80.
  if ((word & high) != 0) return false;
  const std::uint64_t raised = word | high;
  const auto at_least = [&](unsigned char c) { return (raised - every_byte(c)) & high; };
  // A byte is in a range when it reaches the lower bound but not the value after the upper one.
  // For 'g' both at_least('a') and at_least('g') are set, so no letter flag remains and the word
  // fails.
  const std::uint64_t digit = at_least('0') & ~at_least('9' + 1);
  const std::uint64_t letter = at_least('a') & ~at_least('f' + 1);
  return (digit | letter) == high;
}

}  // namespace

// Accepts 1 to 128 bytes of lower-case letters, digits, dot, underscore and hyphen. The first must
// be a letter or digit, so ".a" and "-a" are refused.
std::expected<void, DistributionError> validate_identifier(std::string_view text) {
  bool ok = !text.empty() && text.size() <= 128;
  if (ok) {
    const unsigned char first = static_cast<unsigned char>(text[0]);
    ok = is_lower(first) || is_digit(first);
    for (std::size_t i = 1; ok && i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      ok = is_lower(c) || is_digit(c) || c == '.' || c == '_' || c == '-';
    }
  }
  if (!ok) return invalid("invalid identifier: " + std::string(text));
  return {};
}

std::expected<void, DistributionError> validate_relative_path(std::string_view text) {
  if (text.empty() || text.size() > 1024) return invalid("invalid path length");
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('/', start);
    // Without a further slash, npos as the length takes the rest. For "a/" the start equals the
    // text's size, which substr allows, and the empty segment is refused.
    const std::string_view segment = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!is_safe_segment(segment)) return invalid("unsafe relative path: " + std::string(text));
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

std::expected<void, DistributionError> validate_target(const Target& target) {
  if (auto path = validate_relative_path(target.path); !path) return std::unexpected(std::move(path).error());
  // The digest must be 64 lower-case hex digits; upper case is refused, so a digest has one
  // spelling only.
  if (target.size > max_metadata_size || !is_lower_hex_of_length(target.sha256, 64)) {
    return invalid("invalid target size or SHA-256");
  }
  return {};
}

bool is_lower_hex_of_length(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  std::size_t i = 0;
  // Whole words first, then the remainder byte by byte. A 64-digit text takes eight words and
  // leaves nothing. Byte order does not matter, as each byte is judged alone.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (!is_lower_hex_word(word)) return false;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

std::expected<VersionTriple, DistributionError> parse_version_triple(std::string_view text) {
  std::size_t dots = 0;
  for (char c : text) dots += c == '.';
  // 32 is the longest valid form: three numbers of ten digits and two dots. Exactly two dots also
  // means that both find() calls below succeed.
  if (dots != 2 || text.size() > 32) return invalid("version must have three uint32 components");
  std::uint32_t values[3];
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? text.find('.', start) : text.size();
    const std::string_view part = text.substr(start, end - start);
    // "0" is allowed but "01" is not, so each version has a single spelling.
    bool digits = !part.empty() && !(part.size() > 1 && part[0] == '0');
    for (unsigned char c : part) digits = digits && is_digit(c);
    if (!digits) return invalid("invalid version component");
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), values[i]);
    // With only digits left, overflow is the remaining failure: 4294967295 passes and 4294967296
    // does not.
    if (ec != std::errc() || ptr != part.data() + part.size()) return invalid("version component exceeds uint32");
    start = end + 1;
  }
  return VersionTriple{values[0], values[1], values[2]};
}

std::expected<void, DistributionError> validate_descriptive_string(std::string_view text, std::size_t maximum) {
  std::size_t characters = 0;
  // Counts every byte except UTF-8 continuation bytes (10xxxxxx), so the maximum is in code
  // points: the two bytes C3 A9 count as one character.
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  if (characters == 0 || characters > maximum) return invalid("invalid descriptive string length");
  return {};
}

std::expected<std::set<std::string>, DistributionError> validate_distinct_items(std::span<const std::string> items,
                                                                               std::size_t maximum) {
  // Tested before the set is built, so an overlong list is not copied.
  if (items.size() > maximum) return invalid("too many items");
  std::set<std::string> set(items.begin(), items.end());
  // A set drops repeats, so a smaller size means that at least one item occurred twice.
  if (set.size() != items.size()) return invalid("duplicate list item");
  return set;
}

std::expected<std::uint64_t, DistributionError> add_package_size(std::uint64_t total, std::uint64_t size) {
  std::uint64_t sum;
  // Both tests are needed: a sum that wraps, such as 2^64 - 1 plus 1, becomes 0 and would pass the
  // limit alone. The result never exceeds max_metadata_size, so it can be passed back in as the
  // next total.
  if (__builtin_add_overflow(total, size, &sum) || sum > max_metadata_size) {
    return invalid("aggregate package size overflow");
  }
  return sum;
}

}  // namespace zoq::distribution
