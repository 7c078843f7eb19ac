// The lexer of the small OpenDDL subset that project manifests and the legacy
// plugin files are written in.
//
// `tokenize_openddl` judges only the lexical form (strings and comments);
// structure is left to the callers. Pure computation on an in-memory text, safe
// from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zoq/core/module_errors.hpp"

namespace zoq::core::project {

struct OpenDdlToken {
  struct Word {
    std::string text;  // exactly as written
  };
  struct QuotedString {
    std::string value;       // decoded text
    std::size_t start = 0;   // byte offset of the opening quote
    std::size_t end = 0;     // byte offset just past the closing quote
  };
  struct OpenBrace {};
  struct CloseBrace {};
  struct Comma {};
  using Value = std::variant<Word, QuotedString, OpenBrace, CloseBrace, Comma>;

  Value value;

  const Word* word() const { return std::get_if<Word>(&value); }
  const QuotedString* quoted_string() const { return std::get_if<QuotedString>(&value); }
  bool is_open_brace() const { return std::holds_alternative<OpenBrace>(value); }
  bool is_close_brace() const { return std::holds_alternative<CloseBrace>(value); }
  bool is_comma() const { return std::holds_alternative<Comma>(value); }
};

struct OpenDdlTokens {
  std::vector<OpenDdlToken> tokens;
  // Byte offset of the last "}" token; absent when the text holds none.
  std::optional<std::size_t> last_close_brace;
};

// The tokens of `text` (UTF-8, taken unchanged: a byte-order mark is part of a
// word), or `Invalid` with "Unclosed OpenDDL string", "Unsupported or invalid
// OpenDDL string escape" or "Unclosed OpenDDL comment".
std::expected<OpenDdlTokens, ProjectError> tokenize_openddl(std::string_view text);

}  // namespace zoq::core::project
