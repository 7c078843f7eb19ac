/*
 * Wraps text in double quotes, escaping quotes, backslashes and ASCII control characters.
 */
#include "zoq/base/error_source.hpp"

#include <fmt/format.h>

namespace zoq {

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // Unsigned, so bytes from 0x80 up fail the `< 0x20` test and UTF-8 sequences pass through
  // unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace zoq
