// Any text, valid UTF-8 or not: the tokenizer ends, refuses only with its own
// three messages, and its string spans delimit quoted literals of the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "zoq/core/project/openddl.hpp"

using zoq::fuzz::check;

// A refused text is a normal outcome as long as its message is a known one; only a failed check
// aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tokens = zoq::core::project::tokenize_openddl(text);
  if (!tokens) {
    const std::string message = tokens.error().display();
    check(message == "Unclosed OpenDDL string" || message == "Unsupported or invalid OpenDDL string escape" ||
              message == "Unclosed OpenDDL comment",
          message);
    return 0;
  }
  std::size_t previous_end = 0;
  bool any_close = false;
  for (const auto& token : tokens->tokens) {
    any_close = any_close || token.is_close_brace();
    if (const auto* s = token.quoted_string()) {
      // Spans are half-open and include both quotes, so an empty literal at offset 5 is 5 to 7.
      // This check must come first, as it keeps the two index reads below in range.
      check(s->start >= previous_end && s->start + 2 <= s->end && s->end <= size, "span inside the text, in order");
      check(text[s->start] == '"' && text[s->end - 1] == '"', "span delimits the quotes");
      previous_end = s->end;
    }
  }
  // The loop's own finding is compared in both directions: a brace without a position fails, and
  // so does a position without a brace.
  check(any_close == tokens->last_close_brace.has_value(), "last_close_brace present exactly with a brace");
  if (tokens->last_close_brace) check(text[*tokens->last_close_brace] == '}', "last_close_brace points at a brace");
  return 0;
}
