/*
 * Checks that parse_uuid and format_uuid agree on one canonical lower-case hyphenated text.
 * Accepted spellings are parsed and formatted back, so differences in case, hyphens, braces or
 * prefix must vanish on the way. Near misses of those spellings must give an empty optional, and
 * the nil value is checked through is_nil as well as through its text.
 */
#include "zoq/distribution/metadata/uuid.hpp"

#include <gtest/gtest.h>

namespace zoq::distribution {
namespace {

TEST(Uuid, AcceptedSpellingsGiveOneValue) {
  const std::string canonical = "3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4c";
  for (const std::string text : {
           "3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4c",
           "3F2B8C1E-9D4A-4E6B-8A7C-5D1E0F2A3B4C",
           "3f2B8c1E-9d4a-4E6b-8a7C-5d1e0F2a3b4c",
           "3f2b8c1e9d4a4e6b8a7c5d1e0f2a3b4c",
           "{3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4c}",
           "{3f2b8c1e9d4a4e6b8a7c5d1e0f2a3b4c}",
           "urn:uuid:3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4c",
           "URN:UUID:3F2B8C1E-9D4A-4E6B-8A7C-5D1E0F2A3B4C",
       }) {
    const auto uuid = parse_uuid(text);
    // ASSERT leaves the test here, because the next lines dereference the optional.
    ASSERT_TRUE(uuid.has_value()) << text;
    EXPECT_EQ(format_uuid(*uuid), canonical) << text;
    EXPECT_FALSE(uuid->is_nil()) << text;
  }
  // Dereferenced unchecked below: this same text was the first spelling in the loop, which had to
  // parse.
  const auto uuid = parse_uuid(canonical);
  // Bytes follow text order: the first pair "3f" lands in bytes[0] and the last pair "4c" in
  // bytes[15].
  EXPECT_EQ(uuid->bytes[0], 0x3f);
  EXPECT_EQ(uuid->bytes[15], 0x4c);
}

TEST(Uuid, RefusedTexts) {
  // Length alone cannot decide: the moved hyphen, the "g" and the last entry (34 characters plus
  // two bytes) all measure 36 bytes.
  for (const std::string text : {
           "",
           "installation-1",
           "3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4",      // 35
           "3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4c0",    // 37
           "3f2b8c1e-9d4a-4e6b-8a7c5-d1e0f2a3b4c",     // hyphen moved
           "3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4g",     // not hex
           "3f2b8c1e+9d4a-4e6b-8a7c-5d1e0f2a3b4c",     // other separator
           " 3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4c",    // blank
           "3f2b8c1e9d4a4e6b8a7c5d1e0f2a3b4",          // 31 digits
           "{3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4c",    // unbalanced brace
           "urn:uuid:{3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4c}",
           "urn:uuid:3f2b8c1e9d4a4e6b8a7c5d1e0f2a3b4c",
           "uuid:3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4c",
           "3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b\xc3\xa9",
       }) {
    EXPECT_FALSE(parse_uuid(text).has_value()) << text;
  }
}

TEST(Uuid, NilIsRecognised) {
  const auto nil = parse_uuid("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(nil.has_value());
  EXPECT_TRUE(nil->is_nil());
  EXPECT_EQ(format_uuid(Uuid{}), "00000000-0000-0000-0000-000000000000");
  // Only the last byte is set, so the expected text also requires a default Uuid to start with
  // fifteen zero bytes before it.
  Uuid one;
  one.bytes[15] = 1;
  EXPECT_FALSE(one.is_nil());
  EXPECT_EQ(format_uuid(one), "00000000-0000-0000-0000-000000000001");
}

}  // namespace
}  // namespace zoq::distribution
