#include "zoq/base/path_text.hpp"

#include <fmt/format.h>

namespace zoq {

namespace {
// Length of the valid UTF-8 sequence starting at `i`, or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2; cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3; cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4; cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}
}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::expected<std::string, JsonError> path_json_text(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::unexpected(JsonError("path contains invalid UTF-8 characters"));
  return path.native();
}

std::string quoted_debug(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    if (n == 1 && (bytes[i] == '\\' || bytes[i] == '"')) out.push_back('\\');
    out.append(bytes.substr(i, n));
    i += n;
  }
  out.push_back('"');
  return out;
}

}  // namespace zoq
