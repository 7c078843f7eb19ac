/*
 * Tests the lexer that turns OpenDDL text into words, quoted strings, braces and commas, and that
 * records where the last closing brace stands. Accepted inputs are rendered by one helper into a
 * short string, so a whole token list can be compared in a single line of a table. Refused inputs
 * are compared by message.
 */
#include "zoq/core/project/openddl.hpp"

#include <gtest/gtest.h>

namespace zoq::core::project {
namespace {

// A compact picture of a token list: W(text) S(value@start-end) { } ,
std::string shape(const OpenDdlTokens& tokens) {
  std::string out;
  for (const auto& t : tokens.tokens) {
    if (!out.empty()) out += ' ';
    if (auto* w = t.word()) {
      out += "W(" + w->text + ")";
    } else if (auto* s = t.quoted_string()) {
      out += "S(" + s->value + "@" + std::to_string(s->start) + "-" + std::to_string(s->end) + ")";
    } else if (t.is_open_brace()) {
      out += "{";
    } else if (t.is_close_brace()) {
      out += "}";
    } else {
      out += ",";
    }
  }
  return out;
}

struct Case {
  std::string_view text;
  std::string_view shape;
};

TEST(OpenDdlTokenizer, LexicalForms) {
  const Case cases[] = {
      {"", ""},
      {" \t\r\n // only a comment", ""},
      {"/* block */", ""},
      {"Project{}", "W(Project) { }"},
      {"1, 2, 3", "W(1) , W(2) , W(3)"},
      {"abc/def", "W(abc) W(/def)"},
      {"abc// comment", "W(abc)"},
      {"a/b", "W(a) W(/b)"},
      {"/", "W(/)"},
      {"/* c */Project", "W(Project)"},
      {"/**/x", "W(x)"},
      {"$Name{\"x\"}", "W($Name) { S(x@6-9) }"},
      {"\"a\\\"b\"", "S(a\"b@0-6)"},
      {"\"a\\\\\"b", "S(a\\@0-5) W(b)"},
      {"\"\\ud83d\\ude00\"", "S(\xF0\x9F\x98\x80@0-14)"},
      {"\"\\/\\b\\f\\n\\r\\t\\u00E9\"", "S(/\b\f\n\r\t\xC3\xA9@0-20)"},
      {"\xC3\xA9\"x\"", "W(\xC3\xA9) S(x@2-5)"},
      {"a\xC2\xA0" "b\xE3\x80\x80" "c", "W(a) W(b) W(c)"},
      {"\xEF\xBB\xBFProject", "W(\xEF\xBB\xBFProject)"},
      {"a\xEF\xBB\xBF b", "W(a\xEF\xBB\xBF) W(b)"},
      {"a\xC2\x85" "b\xE2\x80\xA8" "c", "W(a) W(b) W(c)"},
      {"unsigned_int32 %FormatVersion{1}", "W(unsigned_int32) W(%FormatVersion) { W(1) }"},
      {"x[2]=(a)}", "W(x[2]=(a)) }"},
      {"\"}\" // }\n /* } */", "S(}@0-3)"},
  };
  for (const Case& c : cases) {
    auto tokens = tokenize_openddl(c.text);
    ASSERT_TRUE(tokens) << c.text << ": " << tokens.error().display();
    EXPECT_EQ(shape(*tokens), c.shape) << c.text;
  }
}

TEST(OpenDdlTokenizer, LastCloseBraceIsTheLastBraceToken) {
  EXPECT_FALSE(tokenize_openddl("")->last_close_brace);
  // Braces within strings and comments are no tokens, so this text has no last brace.
  EXPECT_FALSE(tokenize_openddl("\"}\" /* } */ // }")->last_close_brace);
  EXPECT_EQ(tokenize_openddl("Project{}")->last_close_brace, 8u);
  EXPECT_EQ(tokenize_openddl("A{} B{ }")->last_close_brace, 7u);
  // The é takes two bytes, so the brace is at offset 2.
  EXPECT_EQ(tokenize_openddl("\xC3\xA9}")->last_close_brace, 2u);
}

TEST(OpenDdlTokenizer, Refusals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\"abc", "Unclosed OpenDDL string"},
      {"\"abc\\\"", "Unclosed OpenDDL string"},
      {"x \"", "Unclosed OpenDDL string"},
      {"\"a\tb\"", "Unsupported or invalid OpenDDL string escape"},
      {"\"a\nb\"", "Unsupported or invalid OpenDDL string escape"},
      {std::string_view("\"a\0b\"", 5), "Unsupported or invalid OpenDDL string escape"},
      {"\"\\x\"", "Unsupported or invalid OpenDDL string escape"},
      {"\"\\u12\"", "Unsupported or invalid OpenDDL string escape"},
      {"\"\\ud83d\"", "Unsupported or invalid OpenDDL string escape"},
      {"\"\\ude00\"", "Unsupported or invalid OpenDDL string escape"},
      {"\"\\ud83dx\"", "Unsupported or invalid OpenDDL string escape"},
      {"/*/", "Unclosed OpenDDL comment"},
      {"Project { /* never closed", "Unclosed OpenDDL comment"},
      // The first failure in text order wins.
      {"\"\\x\" /*", "Unsupported or invalid OpenDDL string escape"},
      {"/* \"", "Unclosed OpenDDL comment"},
  };
  for (const auto& [text, message] : cases) {
    auto tokens = tokenize_openddl(text);
    ASSERT_FALSE(tokens) << text;
    EXPECT_EQ(tokens.error().display(), message) << text;
    EXPECT_EQ(tokens.error().debug().substr(0, 8), "Invalid(") << text;
  }
}

TEST(OpenDdlTokenizer, InvalidUtf8NeverStallsTheLexer) {
  // Bytes that are not valid UTF-8 are taken into words as they are, and the braces around them
  // are still recognised.
  auto tokens = tokenize_openddl("a\xFF\xFE{\x80}");
  ASSERT_TRUE(tokens);
  EXPECT_EQ(shape(*tokens), "W(a\xFF\xFE) { W(\x80) }");
}

}  // namespace
}  // namespace zoq::core::project
