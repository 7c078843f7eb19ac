/*
 * Checks how a three-part engine version is read from text and how a required version is weighed
 * against a provided one. Both tests walk a table and print the input of a failing row. The
 * comparison takes raw texts, so its table also covers input that does not parse.
 */
#include "zoq/core/project/engine_version.hpp"

#include <gtest/gtest.h>

namespace zoq::core::project {
namespace {

TEST(EngineVersion, Grammar) {
  // A part may have one plus sign and leading zeros but must fit in 32 bits: 4294967295 passes,
  // 4294967296 gives nullopt.
  const std::pair<std::string_view, std::optional<EngineVersion>> cases[] = {
      {"1.2.3", EngineVersion{1, 2, 3}},
      {"+1.2.3", EngineVersion{1, 2, 3}},
      {"01.02.03", EngineVersion{1, 2, 3}},
      {"1.+2.+3", EngineVersion{1, 2, 3}},
      {"4294967295.0.0", EngineVersion{4294967295u, 0, 0}},
      {"0.0.0", EngineVersion{0, 0, 0}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.-3", std::nullopt},
      {"1. 2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.2.4294967296", std::nullopt},
      {"1.2.99999999999999999999", std::nullopt},
      {"1.2.+", std::nullopt},
      {"1.2.++3", std::nullopt},
      {"1..3", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBC\x91.2.3", std::nullopt},  // a full-width digit is no ASCII digit
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_engine_version(text), expected) << text;
}

TEST(EngineVersion, Compatibility) {
  using enum VersionCompatibility;
  // Each row is required, then provided. The major must be equal and the rest not lower: 1.4.0
  // takes 1.5.0 but not 1.3.9 or 2.0.0. One unreadable side is enough for Unknown.
  const std::tuple<std::string_view, std::string_view, VersionCompatibility> cases[] = {
      {"1.4.0", "1.4.0", Compatible},   {"1.4.0", "1.5.0", Compatible},   {"1.4.0", "1.4.2", Compatible},
      {"1.4.0", "1.3.9", Incompatible}, {"1.4.0", "2.0.0", Incompatible}, {"1.4.0", "0.9.0", Incompatible},
      {"1.4.2", "1.4.1", Incompatible}, {"1.4.2", "1.5.0", Compatible},   {"1.04.0", "1.4.0", Compatible},
      {"1.4.0", "1.04.0", Compatible},  {"x", "1.4.0", Unknown},          {"x", "y", Unknown},
      {"1.4.0", "y", Unknown},          {"1.4.0", "", Unknown},
  };
  for (const auto& [required, provided, expected] : cases) {
    EXPECT_EQ(engine_version_compatibility(required, provided), expected) << required << " / " << provided;
  }
  // The numbers are pinned too, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(Incompatible), 0);
  EXPECT_EQ(static_cast<int>(Compatible), 1);
  EXPECT_EQ(static_cast<int>(Unknown), 2);
}

}  // namespace
}  // namespace zoq::core::project
