// The Unicode White_Space set (U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) and
// trimming of UTF-8 text by it, independent of the C locale. Pure; any thread.
#pragma once

#include <string_view>

namespace zoq {

constexpr bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` without leading and trailing White_Space characters. A byte that
// starts no well-formed sequence counts as a character that is not white
// space, so nothing malformed is ever trimmed away.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace zoq
