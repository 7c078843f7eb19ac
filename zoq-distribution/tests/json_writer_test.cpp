/*
 * Checks the text that the JSON writer produces, and that the reader gets the same value back from
 * it. Generic values come from parse_strict_json_document and go through JsonWriter, while records
 * are read or built in place and go through the write helpers. Compact and pretty styles are both
 * covered, since they must carry the same value.
 */
#include "zoq/distribution/metadata/json_writer.hpp"

#include <gtest/gtest.h>

#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/metadata/target.hpp"

namespace zoq::distribution {
namespace {

TEST(JsonWriter, StringEscapes) {
  std::string out;
  // The length 16 is explicit because the input ends in a NUL byte that a plain C string would
  // drop. The slash, 0x7f and the two UTF-8 bytes are written unescaped.
  append_json_string(out, std::string("q\"b\\/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9\0", 16));
  EXPECT_EQ(out, std::string("\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\\u0000\""));
}

TEST(JsonWriter, PrettyLayout) {
  // b stands before a in the input but after it in the output: generic values are written in
  // sorted key order, unlike records. Empty containers stay on one line.
  auto value = parse_strict_json_document(R"({"b":[1,{"c":[]}],"a":{},"d":[[]],"e":"x"})", 1000);
  ASSERT_TRUE(value);
  JsonWriter pretty(JsonWriter::Style::pretty);
  pretty.value(*value);
  EXPECT_EQ(pretty.text(),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": []\n"
            "    }\n"
            "  ],\n"
            "  \"d\": [\n"
            "    []\n"
            "  ],\n"
            "  \"e\": \"x\"\n"
            "}");
  JsonWriter compact;
  compact.value(*value);
  EXPECT_EQ(compact.text(), R"({"a":{},"b":[1,{"c":[]}],"d":[[]],"e":"x"})");
}

TEST(JsonWriter, RecordsWriteInDeclarationOrderWhateverTheInput) {
  const std::string digest(64, 'f');
  const std::string a = R"({"size":1,"sha256":")" + digest + R"(","path":"x"})";
  const std::string b = "  {\n\"path\" : \"x\",\t\"sha256\":\"" + digest + "\", \"size\":1 }\r\n";
  auto ta = read_bounded_record<Target>(a, 1000);
  auto tb = read_bounded_record<Target>(b, 1000);
  ASSERT_TRUE(ta && tb);
  EXPECT_EQ(write_compact_json(*ta), write_compact_json(*tb));
  const std::string pretty = write_pretty_json(*ta);
  EXPECT_EQ(pretty, "{\n  \"path\": \"x\",\n  \"size\": 1,\n  \"sha256\": \"" + digest + "\"\n}");
  auto back = read_bounded_record<Target>(pretty, 1000);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *ta);
}

TEST(JsonWriter, ValuesReadBackTheSame) {
  const std::string text = R"({"a":[1,-2,0.5,-0.0,1e300,true,false,null,"\u0000\u00e9"],"b":{"c":{"d":[]}}})";
  auto value = parse_strict_json_document(text, 1000);
  ASSERT_TRUE(value);
  for (auto style : {JsonWriter::Style::compact, JsonWriter::Style::pretty}) {
    JsonWriter out(style);
    out.value(*value);
    auto back = parse_strict_json_document(out.text(), 1000);
    ASSERT_TRUE(back) << out.text();
    EXPECT_EQ(*back, *value);
    // Element 3 is -0.0, which must remain a floating value and not turn into an integer zero.
    ASSERT_EQ(back->find("a")->as_array()[3].kind(), JsonValue::Kind::floating);
  }
}

}  // namespace
}  // namespace zoq::distribution

namespace zoq::distribution {
namespace {

TEST(JsonWriter, CheckedPrettyWriterReadsItsOutputBack) {
  const Target target{"a/b", 1, std::string(64, 'e')};
  auto text = write_pretty_json_checked(target, 1000);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, write_pretty_json(target));
  // The limit of 10 is smaller than the digest alone, so this fails on size.
  auto too_small = write_pretty_json_checked(target, 10);
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error().message(), "metadata size limit exceeded");
  // Bytes that are not UTF-8 are written as given and refused on the way back.
  auto not_utf8 = write_pretty_json_checked(Target{"a\xFF", 1, "x"}, 1000);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().kind(), DistributionError::Kind::Json);
}

}  // namespace
}  // namespace zoq::distribution
