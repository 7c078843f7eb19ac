/*
 * Reads two old plugin list formats, both OpenDDL text, into sets of plugin names. Each parser
 * walks the token list with one index, entering an object at its name and brace and then taking
 * its fields five tokens at a time: type, name, open brace, value, close brace. Anything outside
 * the few known fields is an error, so unfamiliar input is refused rather than partly read. Empty
 * text gives an empty set.
 */
#include "zoq/core/project/legacy_plugin_files.hpp"

#include <vector>

#include "zoq/base/try.hpp"
#include "zoq/core/project/openddl.hpp"

namespace zoq::core::project {

namespace {

std::unexpected<ProjectError> fail(const char* text) { return std::unexpected(ProjectError::invalid(text)); }

bool is_word(const OpenDdlToken& t, std::string_view text) { return t.word() && t.word()->text == text; }
bool is_flag(const OpenDdlToken& t) { return is_word(t, "true") || is_word(t, "false"); }

// Folds only A to Z; bytes of non-ASCII characters pass through unchanged, whatever the locale.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::expected<std::set<std::string>, ProjectError> parse_legacy_plugin_selection(std::string_view text) {
  auto tokenized = ZOQ_TRY(tokenize_openddl(text));
  const std::vector<OpenDdlToken> tokens = std::move(tokenized.tokens);
  // Holds the folded IDs of unselected plugins as well, so a duplicate is caught even if neither
  // entry is selected.
  std::set<std::string> seen;
  std::set<std::string> result;
  std::size_t i = 0;
  while (i < tokens.size()) {
    if (!is_word(tokens[i], "PluginState") || i + 1 >= tokens.size() || !tokens[i + 1].is_open_brace())
      return fail("Legacy selection requires PluginState objects");
    i += 2;
    std::optional<std::string> id;
    std::optional<bool> selected;
    // The loop is also entered when the tokens run out, so an object with no closing brace reaches
    // the length check below and fails there.
    while (!(i < tokens.size() && tokens[i].is_close_brace())) {
      // Guarantees that i + 4 is a valid index for the rest of this pass.
      if (tokens.size() - i < 5) return fail("Truncated legacy PluginState");
      const auto* type = tokens[i].word();
      const auto* name = tokens[i + 1].word();
      const OpenDdlToken& value = tokens[i + 3];
      if (!type || !name || !tokens[i + 2].is_open_brace())
        return fail("Malformed or unsupported legacy PluginState field");
      if (const auto* word = value.word()) {
        // Both accepted flag names, %Selected and %LoadCopy, are nine characters long, so other
        // lengths can be refused at once.
        if (!tokens[i + 4].is_close_brace() || type->text != "bool" || name->text.size() != 9)
          return fail("Malformed or unsupported legacy PluginState field");
        // A second %Selected skips this branch and ends as malformed, whereas a repeated %LoadCopy
        // is accepted and ignored.
        if (!selected && name->text == "%Selected") {
          if (!is_flag(value)) return fail("Invalid Selected flag in legacy PluginState");
          selected = word->text == "true";
        } else if (!(name->text == "%LoadCopy" && is_flag(value))) {
          return fail("Malformed or unsupported legacy PluginState field");
        }
      } else if (const auto* quoted = value.quoted_string()) {
        // The test on id refuses a second %ID, even one with the same value.
        if (!tokens[i + 4].is_close_brace() || type->text != "string" || name->text != "%ID" || id)
          return fail("Malformed or unsupported legacy PluginState field");
        id = quoted->value;
      } else {
        return fail("Malformed or unsupported legacy PluginState field");
      }
      i += 5;
    }
    if (!id || id->empty()) return fail("PluginState is missing its ID");
    // IDs that differ only in ASCII case collide: "Audio" then "audio" is a duplicate. The result
    // set keeps the spelling found in the file.
    if (!seen.insert(ascii_lower(*id)).second) return fail("Duplicate legacy PluginState ID");
    if (!selected) return fail("PluginState is missing Selected");
    if (*selected) result.insert(*id);
    // Steps over the closing brace to the start of the next object.
    ++i;
  }
  return result;
}

std::expected<std::set<std::string>, ProjectError> parse_legacy_runtime_plugins(std::string_view text) {
  auto tokenized = ZOQ_TRY(tokenize_openddl(text));
  const std::vector<OpenDdlToken> tokens = std::move(tokenized.tokens);
  std::set<std::string> result;
  std::size_t i = 0;
  while (i < tokens.size()) {
    if (!is_word(tokens[i], "Plugin") || i + 1 >= tokens.size() || !tokens[i + 1].is_open_brace())
      return fail("Legacy runtime configuration requires Plugin objects");
    i += 2;
    std::optional<std::string> path;
    std::set<std::string> fields;
    while (!(i < tokens.size() && tokens[i].is_close_brace())) {
      // The length test must stay first, as the later tests index up to i + 4.
      if (tokens.size() - i < 5 || !tokens[i].word() || !tokens[i + 1].word() || !tokens[i + 2].is_open_brace() ||
          !tokens[i + 4].is_close_brace())
        return fail("Malformed legacy runtime plugin field");
      const std::string& type = tokens[i].word()->text;
      const std::string& name = tokens[i + 1].word()->text;
      const OpenDdlToken& value = tokens[i + 3];
      // Names are tracked for one object at a time and without regard to type, so here a repeated
      // %LoadCopy is an error too.
      if (!fields.insert(name).second) return fail("Duplicate legacy runtime plugin field");
      // The empty branches accept a well-formed field and drop its value; only %Path contributes
      // to the result.
      if (type == "bool" && name == "%LoadCopy" && is_flag(value)) {
      } else if (type == "string" && name == "%PluginDirectory" && value.quoted_string()) {
      } else if (type == "string" && name == "%Path" && value.quoted_string()) {
        path = value.quoted_string()->value;
      } else {
        return fail("Unsupported legacy runtime plugin field");
      }
      i += 5;
    }
    if (!path || path->empty()) return fail("Legacy runtime plugin requires Path");
    // Paths are compared exactly, so unlike the IDs above, two that differ in case are both kept.
    if (!result.insert(*path).second) return fail("Duplicate legacy runtime plugin");
    ++i;
  }
  return result;
}

}  // namespace zoq::core::project
