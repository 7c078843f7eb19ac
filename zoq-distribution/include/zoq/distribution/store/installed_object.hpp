// InstalledObject: the package store's record of one installed package (the
// object directory that is its current copy and the repositories that vouched
// for it).
//
// Decoding checks shapes only. The directory stays RawPath: the store checks
// the object's identity before any use. Plain values; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/raw_path.hpp"

namespace zoq::distribution {

struct InstalledObject {
  // A name below the store's objects directory, unchecked until the store
  // verifies the object's identity.
  RawPath directory;
  // Repeats held once, ascending byte order.
  std::set<std::string> repositories;
  friend bool operator==(const InstalledObject&, const InstalledObject&) = default;
};

// A list of strings read into an ordered set: repeats are not an error.
struct StringSetCodec {
  static DecodeResult<std::set<std::string>> decode(JsonValue& value);
  static void write(JsonWriter& out, const std::set<std::string>& items);
};

template <>
struct JsonRecord<InstalledObject> {
  static constexpr std::string_view name = "InstalledObject";
  static constexpr std::array fields{
      required_field<&InstalledObject::directory>("directory"),
      required_field<&InstalledObject::repositories, StringSetCodec>("repositories"),
  };
};

std::expected<InstalledObject, DistributionError> parse_bounded_installed_object(std::string_view text,
                                                                                 std::size_t limit);

}  // namespace zoq::distribution
