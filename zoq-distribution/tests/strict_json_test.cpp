/*
 * Pins down the strict JSON parser: the exact message and position of each fault, the limits on
 * size and depth, how numbers are classified, how strings are decoded, and the key order of
 * objects. Most tests go through parse_strict_json_document, which takes the text and a size limit
 * and refuses anything but whitespace after the value. One test calls parse_strict_json_value
 * directly, which reads a single value and leaves the cursor behind it. A parse fault is a
 * JsonError inside a DistributionError, while an oversized text is an Invalid error.
 */
#include "zoq/distribution/metadata/strict_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "zoq/distribution/metadata/json_writer.hpp"

namespace zoq::distribution {
namespace {

struct ParseFailure {
  std::string text;
  std::string message;
  std::size_t line;
  std::size_t column;
};

class StrictJsonFailures : public testing::TestWithParam<ParseFailure> {};

TEST_P(StrictJsonFailures, MessageAndPosition) {
  const auto& row = GetParam();
  // The limit of 1 MiB is far above each row's length, so the size check cannot hide the fault
  // under test.
  auto value = parse_strict_json_document(row.text, 1 << 20);
  ASSERT_FALSE(value) << row.text;
  // Must be an ASSERT: std::get on the next line throws if the error holds another alternative.
  ASSERT_EQ(value.error().kind(), DistributionError::Kind::Json) << value.error().display();
  const auto& error = std::get<JsonError>(value.error().value());
  EXPECT_EQ(error.message(), row.message) << row.text;
  EXPECT_EQ(error.line(), row.line) << row.text;
  EXPECT_EQ(error.column(), row.column) << row.text;
}

// Wraps inner in depth lists, so nested(2, "1") gives [[1]]. An empty inner makes the innermost
// list empty, which is one level shallower than a list with a value.
std::string nested(std::size_t depth, std::string_view inner) {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrictJsonFailures,
    testing::Values(
        ParseFailure{"", "EOF while parsing a value", 1, 0},
        ParseFailure{" \n ", "EOF while parsing a value", 2, 1},
        ParseFailure{"[1", "EOF while parsing a list", 1, 2},
        ParseFailure{"{\"a\":1", "EOF while parsing an object", 1, 6},
        ParseFailure{"\"abc", "EOF while parsing a string", 1, 4},
        ParseFailure{"\xEF\xBB\xBF{}", "expected value", 1, 1},
        ParseFailure{"[1,\n  x]", "expected value", 2, 3},
        ParseFailure{"trux", "expected ident", 1, 4},
        ParseFailure{"nul", "EOF while parsing a value", 1, 3},
        ParseFailure{"{\"a\" 1}", "expected `:`", 1, 6},
        ParseFailure{"[1 2]", "expected `,` or `]`", 1, 4},
        ParseFailure{"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
        ParseFailure{"[1,]", "trailing comma", 1, 4},
        ParseFailure{"{\"a\":1,}", "trailing comma", 1, 8},
        ParseFailure{"{1:2}", "key must be a string", 1, 2},
        ParseFailure{"\"a\\x\"", "invalid escape", 1, 4},
        // A \u escape takes its four bytes before judging them.
        ParseFailure{"\"\\u12G4\"", "invalid escape", 1, 7},
        ParseFailure{"\"\\u12\"x\"", "invalid escape", 1, 7},
        ParseFailure{"\"\\u12\"", "EOF while parsing a string", 1, 6},
        ParseFailure{"[\"\\uD800\\u0", "EOF while parsing a string", 1, 11},
        ParseFailure{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
        // Invalid UTF-8 is judged after the closing quote; faults met while
        // scanning the string come first.
        ParseFailure{"\"\xC3\x28\"", "invalid unicode code point", 1, 4},
        ParseFailure{"\"\xC0\xAF\"", "invalid unicode code point", 1, 4},
        ParseFailure{"\"\xED\xA0\x80\" ", "invalid unicode code point", 1, 5},
        ParseFailure{"{\"k\xF4\x90\x80\x80\":1}", "invalid unicode code point", 1, 8},
        ParseFailure{"\"a\tb\xC3\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
        ParseFailure{"\"\xC3(\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 4},
        ParseFailure{"\"\xC3(\\q\"", "invalid escape", 1, 5},
        ParseFailure{"\"\xC3(", "EOF while parsing a string", 1, 3},
        ParseFailure{"\"\\uD800\"", "unexpected end of hex escape", 1, 8},
        ParseFailure{"\"\\uD800x\"", "unexpected end of hex escape", 1, 8},
        ParseFailure{"\"\\uDC00\"", "lone leading surrogate in hex escape", 1, 7},
        ParseFailure{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
        ParseFailure{"01", "invalid number", 1, 2},
        ParseFailure{"1.", "invalid number", 1, 2},
        ParseFailure{"1.x", "invalid number", 1, 3},
        ParseFailure{"-", "invalid number", 1, 1},
        ParseFailure{"1e", "invalid number", 1, 2},
        ParseFailure{"+1", "expected value", 1, 1},
        ParseFailure{".5", "expected value", 1, 1},
        ParseFailure{"NaN", "expected value", 1, 1},
        ParseFailure{"1e400", "number out of range", 1, 5},
        ParseFailure{"[-1e400]", "number out of range", 1, 7},
        ParseFailure{nested(65, "1"), "JSON nesting limit exceeded", 1, 65},
        ParseFailure{"{\"a\":1,\"a\":2}", "duplicate JSON key: a", 1, 10},
        ParseFailure{"{\"a\":1,\"\\u0061\":2}", "duplicate JSON key: a", 1, 15},
        ParseFailure{"1 2", "trailing characters", 1, 3},
        ParseFailure{"{}\f", "trailing characters", 1, 3},
        ParseFailure{"{}\n\n  x", "trailing characters", 3, 3}));

TEST(StrictJson, DepthLimitCountsValuesNotBrackets) {
  // The outermost value has depth 0 and depth 64 is the last one allowed. The 1 inside 64 lists is
  // at depth 64 and passes. Of 65 empty nested lists the innermost is also at 64, while a 66th
  // lands at 65 and fails.
  EXPECT_TRUE(parse_strict_json_document(nested(64, "1"), 1 << 20));
  EXPECT_TRUE(parse_strict_json_document(nested(65, ""), 1 << 20));
  EXPECT_FALSE(parse_strict_json_document(nested(66, ""), 1 << 20));
  // A million brackets end at the limit, not in a stack overflow.
  auto deep = parse_strict_json_document(std::string(1'000'000, '['), 1 << 21);
  ASSERT_FALSE(deep);
  EXPECT_EQ(std::get<JsonError>(deep.error().value()).message(), "JSON nesting limit exceeded");
}

TEST(StrictJson, SizeLimitComesBeforeSyntax) {
  // Two brackets and 98 spaces make exactly 100 bytes, so the limit itself is still accepted.
  const std::string exact = "[" + std::string(98, ' ') + "]";
  ASSERT_EQ(exact.size(), 100u);
  EXPECT_TRUE(parse_strict_json_document(exact, 100));
  // The extra x would also be a syntax error. Getting the size message shows that the length is
  // judged first.
  auto over = parse_strict_json_document(exact + "x", 100);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), DistributionError::Kind::Invalid);
  EXPECT_EQ(over.error().display(), "invalid distribution metadata: metadata size limit exceeded");
}

TEST(StrictJson, NumberKinds) {
  struct Row {
    std::string text;
    JsonValue::Kind kind;
  };
  // Integers keep an exact kind as long as they fit: up to 18446744073709551615 unsigned and down
  // to -9223372036854775808 negative. One step beyond either end turns them into floating values
  // instead of failing. A fraction or exponent makes a number floating even when its value is
  // whole.
  for (const Row& row : {Row{"0", JsonValue::Kind::unsigned_integer},
                         Row{"18446744073709551615", JsonValue::Kind::unsigned_integer},
                         Row{"18446744073709551616", JsonValue::Kind::floating},
                         Row{"-1", JsonValue::Kind::negative_integer},
                         Row{"-9223372036854775808", JsonValue::Kind::negative_integer},
                         Row{"-9223372036854775809", JsonValue::Kind::floating},
                         Row{"-0", JsonValue::Kind::floating}, Row{"5.0", JsonValue::Kind::floating},
                         Row{"5e0", JsonValue::Kind::floating}, Row{"1E+2", JsonValue::Kind::floating},
                         Row{"1e-400", JsonValue::Kind::floating}}) {
    auto value = parse_strict_json_document(row.text, 100);
    ASSERT_TRUE(value) << row.text << ": " << value.error().display();
    EXPECT_EQ(value->kind(), row.kind) << row.text;
  }
  // Minus zero is floating because an integer could not keep its sign.
  EXPECT_TRUE(std::signbit(parse_strict_json_document("-0", 10)->as_floating()));
  // A number too small to represent becomes zero, while one too large, such as 1e400 in the table
  // above, is an error.
  EXPECT_EQ(parse_strict_json_document("1e-400", 10)->as_floating(), 0.0);
}

TEST(StrictJson, StringsDecodeEscapesAndKeepNul) {
  auto value = parse_strict_json_document(R"(["\"\\\/\b\f\n\r\t", "\u0000x", "\uD83D\uDE00", "é"])", 100);
  ASSERT_TRUE(value);
  const auto& items = value->as_array();
  EXPECT_EQ(items[0].as_string(), "\"\\/\b\f\n\r\t");
  // The length is given explicitly, since a string built from the bare literal would end at the
  // NUL and hide a lost character.
  EXPECT_EQ(items[1].as_string(), std::string("\0x", 2));
  // The two surrogate escapes join into one code point, which takes four bytes in UTF-8.
  EXPECT_EQ(items[2].as_string(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(items[3].as_string(), "\xC3\xA9");
}

// Plain runs are scanned several bytes at once: every byte that ends a run
// must be seen wherever it falls in a word.
TEST(StrictJson, EveryByteThatEndsAPlainRunIsSeenAtAnyOffset) {
  for (std::size_t at = 0; at < 20; ++at) {
    const std::string before(at, 'x');
    // 0x7F is a plain character in JSON although it looks like a control byte. Before and after
    // together are 19 bytes in each round, so only the position of the middle changes.
    const std::string after(19 - at, '\x7f');
    const auto read = [&](std::string_view middle) {
      return parse_strict_json_document("\"" + before + std::string(middle) + after + "\"", 100);
    };
    const auto message = [](const auto& value) {
      return value ? std::string("ok") : std::get<JsonError>(value.error().value()).message();
    };
    EXPECT_EQ(read("\\n").value().as_string(), before + "\n" + after) << at;
    EXPECT_EQ(read("\\\\").value().as_string(), before + "\\" + after) << at;
    EXPECT_EQ(read("\xC3\xA9").value().as_string(), before + "\xC3\xA9" + after) << at;
    EXPECT_EQ(read(" ~").value().as_string(), before + " ~" + after) << at;
    const auto control = read("\x1f");
    EXPECT_EQ(message(control), "control character (\\u0000-\\u001F) found while parsing a string") << at;
    if (!control) {
      // The opening quote is column 1 and the x bytes fill the next places, so the control byte
      // stands at column at + 2: column 2 for at = 0.
      EXPECT_EQ(std::get<JsonError>(control.error().value()).column(), at + 2);
    }
    const auto invalid = read("\xff");
    EXPECT_EQ(message(invalid), "invalid unicode code point") << at;
    if (!invalid) {
      // Bad UTF-8 is reported at the closing quote, whose place does not depend on at: one quote,
      // 19 plain bytes, the bad byte, then the quote as byte 22.
      EXPECT_EQ(std::get<JsonError>(invalid.error().value()).column(), 22u);
    }
    // A quote ends the string: what follows is trailing text.
    EXPECT_EQ(message(read("\"")), "trailing characters") << at;
    // The string now ends right after the plain bytes, with a comma and a number behind it, so a
    // scan that ran past the quote would give a wrong value. For at = 0 the string is empty.
    auto quoted = parse_strict_json_document("[\"" + before + "\"," + std::to_string(at) + "]", 100);
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->as_array()[0].as_string(), before);
  }
}

TEST(StrictJson, MembersOfAnySizeOfObjectFollowTheirKeysIntoOrder) {
  for (int count : {2, 3, 15, 16, 17, 100}) {
    std::string text = "{";
    // Keys are written from highest to lowest, so the parser has to reorder them. Padding to three
    // digits makes byte order agree with number order: k002 comes before k010.
    for (int i = count - 1; i >= 0; --i) text += fmt::format("\"k{:03}\":{},", i, i);
    // Replaces the comma left after the last member, as a trailing comma is refused.
    text.back() = '}';
    auto value = parse_strict_json_document(text, 1 << 20);
    ASSERT_TRUE(value) << count;
    const auto& members = value->as_object();
    ASSERT_EQ(members.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(members[i].first, fmt::format("k{:03}", i)) << count;
      // Each value equals the number in its key, so a value that was separated from its key by the
      // sorting would show.
      EXPECT_EQ(members[i].second.as_unsigned(), static_cast<std::uint64_t>(i)) << count;
    }
  }
}

TEST(StrictJson, ObjectsAreSortedByKeyBytes) {
  auto value = parse_strict_json_document(R"({"b":1,"a":2,"B":3,"aa":4})", 100);
  ASSERT_TRUE(value);
  std::string keys;
  for (const auto& [key, member] : value->as_object()) keys += key + ",";
  // Plain byte order: upper case comes before lower case, and a key comes before longer keys that
  // start with it.
  EXPECT_EQ(keys, "B,a,aa,b,");
  EXPECT_EQ(value->find("aa")->as_unsigned(), 4u);
  // An absent key gives a null pointer, so callers must test the result before using it.
  EXPECT_EQ(value->find("c"), nullptr);
}

TEST(StrictJson, DuplicateKeysInLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 1000; ++i) text += "\"k" + std::to_string(i) + "\":0,";
  // The repeated key comes last, far from its first use, so comparing each key with the one before
  // it in the text would miss it.
  text += "\"k500\":1}";
  auto value = parse_strict_json_document(text, 1 << 20);
  ASSERT_FALSE(value);
  EXPECT_EQ(std::get<JsonError>(value.error().value()).message(), "duplicate JSON key: k500");
}

TEST(StrictJson, ValueParseMovesTheCursor) {
  JsonCursor cursor{"  [1] tail", 0};
  auto value = parse_strict_json_value(cursor, 0);
  ASSERT_TRUE(value);
  // Two spaces and the three bytes of [1] make 5. The text behind the value is neither read nor
  // refused, which is left to the caller.
  EXPECT_EQ(cursor.offset, 5u);
  JsonCursor deep{"1", 0};
  // The second argument is the depth at which the value counts as starting. At 65 even a bare
  // number is beyond the limit.
  EXPECT_FALSE(parse_strict_json_value(deep, 65));
}

TEST(StrictJson, WhitespaceAroundTheValue) {
  // These four characters are the whole of JSON whitespace; the failure table shows a form feed
  // being refused.
  EXPECT_TRUE(parse_strict_json_document(" \t\r\n{} \t\r\n", 100));
}

}  // namespace
}  // namespace zoq::distribution

namespace zoq::distribution {
namespace {

TEST(StrictJson, DisplayAndDebugForms) {
  auto parse = parse_strict_json_document(R"({"a":1,"a":2})", 100);
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error().display(), "distribution JSON: duplicate JSON key: a at line 1 column 10");
  DistributionError decoding(JsonError("missing field `sha256`"));
  EXPECT_EQ(decoding.display(), "distribution JSON: missing field `sha256`");
  EXPECT_EQ(decoding.debug(), "Json(Error(\"missing field `sha256`\", line: 0, column: 0))");
}

}  // namespace
}  // namespace zoq::distribution
