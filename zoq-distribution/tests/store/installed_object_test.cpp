/*
 * Checks the text form of an installed object's record: what it parses to, how it is written back
 * and which message each malformed record gives. It works on strings alone and needs no store.
 */
#include "zoq/distribution/store/installed_object.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zoq::distribution {
namespace {

// Success becomes the text "decoded", so a case that wrongly parses shows up as a plain mismatch.
// A JSON error is reduced to its bare message; other kinds keep their full display text.
template <class T>
std::string decode_error(std::string_view text) {
  auto read = read_bounded_record<T>(text, installed_object_size_limit);
  if (read) return "decoded";
  if (read.error().kind() != DistributionError::Kind::Json) return read.error().display();
  return std::get<JsonError>(read.error().value()).message();
}

// The input b, a, b collapses to a, b, and the written record puts directory first although the
// input had it last.
TEST(InstalledObject, RepositoriesAreAnOrderedSet) {
  auto object = parse_bounded_installed_object(R"({"repositories":["b","a","b"],"directory":"abc-1"})",
                                               installed_object_size_limit);
  ASSERT_TRUE(object) << object.error().display();
  EXPECT_EQ(object->repositories, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(write_compact_json(*object), R"({"directory":"abc-1","repositories":["a","b"]})");
  struct Case {
    std::string text, message;
  } cases[] = {
      {R"({"directory":"d","repositories":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"directory":"d","repositories":null})", "invalid type: null, expected a sequence"},
      {R"({"directory":null,"repositories":[]})", "invalid type: null, expected a string"},
      {R"({"repositories":[]})", "missing field `directory`"},
      {R"({"directory":"d"})", "missing field `repositories`"},
      {R"({"directory":"d","repositories":[],"Directory":"e"})",
       "unknown field `Directory`, expected `directory` or `repositories`"},
      {R"(["d"])", "invalid length 1, expected struct InstalledObject with 2 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<InstalledObject>(c.text), c.message) << c.text;
  // The directory value alone fills the limit, so the surrounding JSON takes the record past it.
  std::string big = R"({"directory":")" + std::string(installed_object_size_limit, 'd') + R"(","repositories":[]})";
  EXPECT_EQ(parse_bounded_installed_object(big, installed_object_size_limit).error().message(),
            metadata_size_limit_message);
}

}  // namespace
}  // namespace zoq::distribution
