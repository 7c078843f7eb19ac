// Strict UTF-8 decoding, the one decoder behind every text check: no
// overlong forms, no encoded surrogates, nothing above U+10FFFF. Inline,
// because parsers call it per character. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zoq {

struct Utf8Scalar {
  char32_t value = 0;
  std::size_t length = 1;  // bytes of the sequence
};

// The scalar value whose sequence starts at byte `i` of `text` (i < size), or
// none when no well-formed sequence starts there.
inline std::optional<Utf8Scalar> decode_utf8_at(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return Utf8Scalar{c, 1};
  std::size_t n;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2; cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3; cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4; cp = c & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + n > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  return Utf8Scalar{cp, n};
}

inline bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto scalar = decode_utf8_at(bytes, i);
    if (!scalar) return false;
    i += scalar->length;
  }
  return true;
}

}  // namespace zoq
