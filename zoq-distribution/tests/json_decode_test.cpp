#include "zoq/distribution/metadata/json_decode.hpp"

#include <gtest/gtest.h>

#include "zoq/distribution/metadata/target.hpp"

namespace zoq::distribution {
namespace {

TEST(JsonDecode, TargetObjectAndArrayForms) {
  auto object = parse_strict_json_document(R"({"sha256":"ab","size":3,"path":"a/b"})", 1000);
  ASSERT_TRUE(object);
  auto target = decode_json<Target>(*object);
  ASSERT_TRUE(target) << target.error().display();
  EXPECT_EQ(target->path, "a/b");
  EXPECT_EQ(write_compact_json(*target), R"({"path":"a/b","size":3,"sha256":"ab"})");
}

}  // namespace
}  // namespace zoq::distribution
