/*
 * Checks the conversions of paths to text: strict UTF-8 for JSON, and a quoted form for messages
 * that can show any byte.
 */
#include "zoq/base/path_text.hpp"

#include <gtest/gtest.h>

namespace zoq {
namespace {

TEST(PathText, Utf8CheckRefusesOverlongsSurrogatesAndOutOfRange) {
  EXPECT_TRUE(is_valid_utf8("plain/ascii"));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong '/'
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // truncated
}

TEST(PathText, JsonTextNeedsUtf8) {
  // The backslash comes back single, so JSON escaping is left to whoever writes the text out.
  EXPECT_EQ(*path_json_text("/home/a b/\\x"), "/home/a b/\\x");
  auto bad = path_json_text(std::filesystem::path("/tmp/\xFF"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "path contains invalid UTF-8 characters");
}

TEST(PathText, QuotedDebugEscapesQuotesBackslashesAndBadBytes) {
  // The stray byte 0xFF becomes the four characters \xFF, while the valid pair C3 A9 is kept as it
  // is.
  EXPECT_EQ(quoted_debug(std::string_view("/a\\b\"c\xFF\xC3\xA9")), "\"/a\\\\b\\\"c\\xFF\xC3\xA9\"");
}

}  // namespace
}  // namespace zoq
