/*
 * Parses, prints and generates UUIDs held as 16 bytes in text order. Parsing reduces each accepted
 * spelling to a run of hex digits for a single digit reader, while printing has one form only:
 * lower case with hyphens. That output always parses back to the same bytes.
 */
#include "zoq/distribution/metadata/uuid.hpp"

#include "zoq/base/random_bytes.hpp"
#include "zoq/base/try.hpp"

namespace zoq::distribution {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lowers only `text`, so `prefix` must be given in lower case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// 32 hex digits, optionally split as 8-4-4-4-12 when `hyphenated`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  if (text.size() != (hyphenated ? 36u : 32u)) return std::nullopt;
  Uuid uuid;
  // Counts hex digits and skips hyphens, so it, not i, selects the byte. The length check above
  // keeps it at 32 or less.
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_digit(text[i]);
    if (value < 0) return std::nullopt;
    auto& byte = uuid.bytes[nibble / 2];
    // The first digit of a pair sets the high half and the second fills the low half: "a7" gives
    // 0xA0, then 0xA7.
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
    ++nibble;
  }
  return uuid;
}

}  // namespace

bool Uuid::is_nil() const {
  for (auto b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  // URNs are case-insensitive in their "urn" and namespace parts (RFC 8141).
  if (starts_with_ascii_nocase(text, "urn:uuid:")) return parse_digits(text.substr(9), true);
  // Braces may enclose either digit form, but not a URN. The size test keeps front() and back()
  // off an empty text.
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  if (text.size() == 36) return parse_digits(text, true);
  return parse_digits(text, false);
}

std::string format_uuid(const Uuid& uuid) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
    // Each byte prints two digits, so these breaks land at text positions 8, 13, 18 and 23, where
    // the parser expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[uuid.bytes[i] >> 4]);
    text.push_back(digits[uuid.bytes[i] & 0xF]);
  }
  return text;
}

}  // namespace zoq::distribution

namespace zoq::distribution {

std::expected<Uuid, IoError> random_uuid_v4() {
  Uuid uuid;
  ZOQ_TRY(fill_random(uuid.bytes));
  // Marks version 4 in the high half and keeps the random low half: 0xB7 becomes 0x47.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  // Sets the top two bits to 10, the RFC variant, so the digit printed here is 8, 9, a or b.
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

}  // namespace zoq::distribution
