// The argument reader's enumeration texts agree with the metadata reader's
// typed decoding of the shared enumerations.
#include <gtest/gtest.h>

#include "commands/argument_reader.hpp"
#include "commands/command_table.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/metadata/json_value_conversion.hpp"

namespace zoq::desktop {
namespace {

using nlohmann::json;

template <class E>
void expect_agreement(const EnumSpec& spec, const json& value) {
  auto ours = read_enumeration(value, spec);
  distribution::JsonValue converted = distribution::json_value_from_nlohmann(value).value();
  auto theirs = distribution::decode_json<E>(converted);
  ASSERT_EQ(ours.has_value(), theirs.has_value()) << value;
  if (ours) {
    EXPECT_EQ(ours->index, static_cast<std::size_t>(*theirs)) << value;
  } else {
    EXPECT_EQ(ours.error(), theirs.error().display()) << value;
  }
}

TEST(EnumerationAgreement, ChannelAndContentKindReadAlikeInBothReaders) {
  const json inputs[] = {"stable",  "nightly",       "Stable",       "",   json{{"preview", nullptr}},
                         json::object(), json{{"a", nullptr}, {"b", nullptr}},
                         5,        true,          nullptr,        json::array(), "sample", "template", "Sample"};
  for (const json& v : inputs) {
    expect_agreement<distribution::Channel>(kChannelSpec, v);
    expect_agreement<distribution::ContentKind>(kContentKindSpec, v);
  }
  // A known name with a non-null value. (For an unknown name with a non-null
  // value this reader reports the name first, as the order of the enumeration
  // rule reads; the metadata reader reports the value.)
  expect_agreement<distribution::Channel>(kChannelSpec, json{{"preview", 1}});
}

}  // namespace
}  // namespace zoq::desktop
