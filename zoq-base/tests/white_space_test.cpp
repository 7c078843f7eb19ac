#include "zoq/base/white_space.hpp"

#include <gtest/gtest.h>

namespace zoq {
namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {" \t1.2.3\r\n", "1.2.3"},
      {"\xc2\xa0" "x" "\xe3\x80\x80", "x"},         // U+00A0, U+3000
      {"\xc2\x85x\xe2\x80\xa8", "x"},               // U+0085, U+2028
      {"a b", "a b"},
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},           // U+FEFF is no white space
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},           // nor is U+200B
      {"   ", ""},
      {"", ""},
      {"\xc3\xa9 ", "\xc3\xa9"},
      {"\xa0 x \xc2", "\xa0 x \xc2"},           // malformed bytes are kept
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.in), c.out);
}

}  // namespace
}  // namespace zoq
