// JsonMapCodec: an object of arbitrary keys decoded into a std::map (entry
// points by name), written back in ascending byte order of the keys.
//
// Keys are taken as given; any rule on them belongs to the record's
// validation. Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "zoq/distribution/metadata/json_decode.hpp"

namespace zoq::distribution {

template <class T, class ValueCodec = JsonCodec<T>>
struct JsonMapCodec {
  static DecodeResult<std::map<std::string, T>> decode(JsonValue& value) {
    if (value.kind() != JsonValue::Kind::object) return std::unexpected(json_invalid_type(value, "a map"));
    std::map<std::string, T> items;
    for (auto& [key, member] : value.as_object()) {
      auto item = ValueCodec::decode(member);
      if (!item) return std::unexpected(std::move(item).error());
      // Members arrive sorted, so each insertion goes at the end.
      items.emplace_hint(items.end(), std::move(key), std::move(*item));
    }
    return items;
  }
  static void write(JsonWriter& out, const std::map<std::string, T>& items) {
    out.begin_object();
    for (const auto& [key, item] : items) {
      out.key(key);
      ValueCodec::write(out, item);
    }
    out.end_object();
  }
};

template <class T>
struct JsonCodec<std::map<std::string, T>> : JsonMapCodec<T> {};

}  // namespace zoq::distribution
