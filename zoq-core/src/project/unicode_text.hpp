// Lenient scalar-value reading over the strict decoder, shared by the OpenDDL
// lexer and the manifest field rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zoq/base/utf8.hpp"

namespace zoq::core::project::detail {

struct Scalar {
  char32_t value = 0;
  std::size_t length = 1;  // bytes taken; an invalid byte is taken alone
};

// The scalar value starting at byte `i` of `text` (i < size). A byte that does
// not start a valid sequence comes back alone with value U+FFFD, so callers
// never stall on text that skipped validation.
inline Scalar next_scalar(std::string_view text, std::size_t i) {
  const auto scalar = decode_utf8_at(text, i);
  return scalar ? Scalar{scalar->value, scalar->length} : Scalar{0xFFFD, 1};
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
