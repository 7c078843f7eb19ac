/*
 * Turns paths into text for JSON, debugging and display. JSON text must be valid UTF-8, so
 * path_json_text rejects other paths, while the other two show each invalid byte as a hex escape
 * such as \xFF.
 */
#include "zoq/base/path_text.hpp"

#include <fmt/format.h>

namespace zoq {

std::expected<std::string, JsonError> path_json_text(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::unexpected(JsonError("path contains invalid UTF-8 characters"));
  return path.native();
}

std::string quoted_debug(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < bytes.size();) {
    const auto scalar = decode_utf8_at(bytes, i);
    if (!scalar) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    // Testing one byte is enough, because in valid UTF-8 a byte below 0x80 is always a whole
    // character.
    if (bytes[i] == '\\' || bytes[i] == '"') out.push_back('\\');
    out.append(bytes.substr(i, scalar->length));
    i += scalar->length;
  }
  out.push_back('"');
  return out;
}

// Unlike quoted_debug, adds no quotes and leaves backslashes alone, so a valid path comes out
// unchanged.
std::string path_display(const std::filesystem::path& path) {
  const std::string_view bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto scalar = decode_utf8_at(bytes, i);
    if (!scalar) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    out.append(bytes.substr(i, scalar->length));
    i += scalar->length;
  }
  return out;
}

}  // namespace zoq
