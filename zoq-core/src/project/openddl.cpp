#include "zoq/core/project/openddl.hpp"

#include <nlohmann/json.hpp>

#include "project/unicode_text.hpp"
#include "zoq/base/white_space.hpp"
#include "zoq/base/path_text.hpp"

namespace zoq::core::project {

namespace {

constexpr std::string_view kUnclosedString = "Unclosed OpenDDL string";
constexpr std::string_view kInvalidEscape = "Unsupported or invalid OpenDDL string escape";
constexpr std::string_view kUnclosedComment = "Unclosed OpenDDL comment";

bool ends_word(char32_t c) {
  return is_unicode_white_space(c) || c == '"' || c == ',' || c == '/' || c == '{' || c == '}';
}

// Decodes a raw literal (both quotes included) by the JSON string rules.
std::optional<std::string> decode_literal(std::string_view raw) {
  // Most literals hold no escape; their content is their value once it is
  // known to be free of raw control characters and valid UTF-8, as the JSON
  // reader would require.
  const std::string_view content = raw.substr(1, raw.size() - 2);
  bool plain = true;
  for (char c : content) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      plain = false;
      break;
    }
  }
  if (plain && is_valid_utf8(content)) return std::string(content);
  const auto parsed = nlohmann::json::parse(raw.begin(), raw.end(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_string()) return std::nullopt;
  return parsed.get<std::string>();
}

}  // namespace

std::expected<OpenDdlTokens, ProjectError> tokenize_openddl(std::string_view text) {
  OpenDdlTokens out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const detail::Scalar s = detail::next_scalar(text, i);
    if (is_unicode_white_space(s.value)) {
      i += s.length;
      continue;
    }
    switch (s.value) {
      case '{':
        out.tokens.push_back({OpenDdlToken::OpenBrace{}});
        ++i;
        continue;
      case '}':
        out.tokens.push_back({OpenDdlToken::CloseBrace{}});
        out.last_close_brace = i;
        ++i;
        continue;
      case ',':
        out.tokens.push_back({OpenDdlToken::Comma{}});
        ++i;
        continue;
      case '"': {
        std::size_t k = i + 1;
        // An escaping backslash hides the next byte; continuation bytes are
        // never a quote or a backslash, so byte steps suffice here.
        while (k < n && text[k] != '"') k += text[k] == '\\' ? 2 : 1;
        if (k >= n) return std::unexpected(ProjectError::invalid(std::string(kUnclosedString)));
        const std::size_t end = k + 1;
        auto value = decode_literal(text.substr(i, end - i));
        if (!value) return std::unexpected(ProjectError::invalid(std::string(kInvalidEscape)));
        out.tokens.push_back({OpenDdlToken::QuotedString{std::move(*value), i, end}});
        i = end;
        continue;
      }
      case '/':
        if (i + 1 < n && text[i + 1] == '/') {
          const std::size_t newline = text.find('\n', i + 2);
          i = newline == std::string_view::npos ? n : newline + 1;
          continue;
        }
        if (i + 1 < n && text[i + 1] == '*') {
          const std::size_t close = text.find("*/", i + 2);
          if (close == std::string_view::npos) {
            return std::unexpected(ProjectError::invalid(std::string(kUnclosedComment)));
          }
          i = close + 2;
          continue;
        }
        break;  // a "/" that opens no comment starts a word
      default:
        break;
    }
    const std::size_t start = i;
    i += s.length;
    while (i < n) {
      const detail::Scalar next = detail::next_scalar(text, i);
      if (ends_word(next.value)) break;
      i += next.length;
    }
    out.tokens.push_back({OpenDdlToken::Word{std::string(text.substr(start, i - start))}});
  }
  return out;
}

}  // namespace zoq::core::project
