// Scalar-value reading and the Unicode White_Space set, shared by the OpenDDL
// lexer and the manifest field rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zoq::core::project::detail {

struct Scalar {
  char32_t value = 0;
  std::size_t length = 1;  // bytes taken; an invalid byte is taken alone
};

// The scalar value starting at byte `i` of `text` (i < size). A byte that does
// not start a valid sequence comes back alone with value U+FFFD, so callers
// never stall on text that skipped validation.
inline Scalar next_scalar(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t n;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2; cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3; cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4; cp = c & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  if (i + n > text.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {0xFFFD, 1};
  }
  return {cp, n};
}

inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` without leading and trailing White_Space characters.
inline std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Scalar s = next_scalar(text, begin);
    if (!is_white_space(s.value)) break;
    begin += s.length;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const Scalar s = next_scalar(text, i);
    i += s.length;
    if (!is_white_space(s.value)) end = i;
  }
  return text.substr(begin, end - begin);
}

// The UTF-8 byte-order mark.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

inline std::string_view skip_byte_order_marks(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// The bytes as text, each byte that is not part of valid UTF-8 shown as
// U+FFFD (diagnostics end up in JSON, which needs valid UTF-8).
inline std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Scalar s = next_scalar(bytes, i);
    if (s.value == 0xFFFD && bytes.substr(i, 3) != "\xEF\xBF\xBD") {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(i, s.length));
    }
    i += s.length;
  }
  return out;
}

}  // namespace zoq::core::project::detail
