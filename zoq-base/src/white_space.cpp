#include "zoq/base/white_space.hpp"

#include "zoq/base/utf8.hpp"

namespace zoq {

// Only non-white scalars move end, so inner white space stays: " a b " gives begin 1, end 4 and "a
// b". An undecodable byte counts as non-white.
std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto scalar = decode_utf8_at(text, i);
    const std::size_t length = scalar ? scalar->length : 1;
    if (!scalar || !is_unicode_white_space(scalar->value)) {
      if (begin == text.size()) begin = i;
      end = i + length;
    }
    i += length;
  }
  return begin == text.size() ? text.substr(0, 0) : text.substr(begin, end - begin);
}

}  // namespace zoq
