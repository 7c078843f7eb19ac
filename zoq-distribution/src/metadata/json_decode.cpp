/*
 * Decodes parsed JSON values into C++ types and words the errors for input that does not fit.
 * Scalar codecs check the kind of a value first and then its range. decode_record_value drives
 * whole records: it matches array positions or object keys to the fields of a RecordShape and
 * calls back for each one. The first error ends the decoding, so a record may be partly filled
 * when an error comes back.
 */
#include "zoq/distribution/metadata/json_decode.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "zoq/base/error_source.hpp"

namespace zoq::distribution {
namespace {

// Integral values below 1e16 read as "1500.0"; larger ones in exponent form
// ("1e+16"); fractions in plain decimal. Shortest round-trip digits throughout,
// never the C locale.
std::string float_text(double value) {
  // Fixed notation is longest for tiny values: 5e-324 needs 326 characters, and a minus sign adds
  // one.
  char buffer[400];
  // The magnitude decides the notation, so negative values switch at the same point: -1e16 gives
  // "-1e+16".
  const double magnitude = std::fabs(value);
  std::to_chars_result done;
  if (magnitude >= 1e16) {
    done = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    return std::string(buffer, done.ptr);
  }
  done = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, done.ptr);
  // Fixed output of 1500.0 is "1500", which would read like an integer in a message; 0.25 already
  // has its point.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// Scalars are shown with their value, for example "integer `-3`". Arrays and objects give only
// their kind, which keeps their contents out of the message.
std::string describe_json_found(const JsonValue& found) {
  switch (found.kind()) {
    case JsonValue::Kind::null: return "null";
    case JsonValue::Kind::boolean: return found.as_boolean() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::unsigned_integer: return fmt::format("integer `{}`", found.as_unsigned());
    case JsonValue::Kind::negative_integer: return fmt::format("integer `{}`", found.as_negative());
    case JsonValue::Kind::floating: return fmt::format("floating point `{}`", float_text(found.as_floating()));
    case JsonValue::Kind::string: return "string " + debug_quote(found.as_string());
    case JsonValue::Kind::array: return "sequence";
    case JsonValue::Kind::object: return "map";
  }
  return {};
}

// For a value of the wrong kind, as in "invalid type: boolean `true`, expected a string".
JsonError json_invalid_type(const JsonValue& found, std::string_view wanted) {
  return JsonError(fmt::format("invalid type: {}, expected {}", describe_json_found(found), wanted));
}

// For a value of an acceptable kind that is out of range, as in "invalid value: integer `-1`,
// expected u32".
JsonError json_invalid_value(const JsonValue& found, std::string_view wanted) {
  return JsonError(fmt::format("invalid value: {}, expected {}", describe_json_found(found), wanted));
}

// The wording depends on the count: one name gives "`a`", two give "`a` or `b`", three give "one
// of `a`, `b`, `c`".
std::string json_expected_list(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no fields";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += ", ";
    text += fmt::format("`{}`", names[i]);
  }
  return text;
}

JsonError json_unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  return JsonError(fmt::format("unknown field `{}`, expected {}", key, json_expected_list(expected)));
}

JsonError json_missing_field(std::string_view key) { return JsonError(fmt::format("missing field `{}`", key)); }

JsonError json_unknown_variant(std::string_view text, std::span<const std::string_view> expected) {
  return JsonError(fmt::format("unknown variant `{}`, expected {}", text, json_expected_list(expected)));
}

JsonError json_invalid_length(std::size_t length, std::string_view wanted) {
  return JsonError(fmt::format("invalid length {}, expected {}", length, wanted));
}

// The text is moved out of the value, so a value should be decoded only once.
DecodeResult<std::string> JsonCodec<std::string>::decode(JsonValue& value) {
  if (value.kind() != JsonValue::Kind::string) return std::unexpected(json_invalid_type(value, "a string"));
  return std::move(value.as_string());
}

DecodeResult<bool> JsonCodec<bool>::decode(JsonValue& value) {
  if (value.kind() != JsonValue::Kind::boolean) return std::unexpected(json_invalid_type(value, "a boolean"));
  return value.as_boolean();
}

namespace {

// A negative number is still an integer, so it counts as a bad value, while a float or a string is
// a bad type. Even 3.0 is refused, because its kind is floating.
DecodeResult<std::uint64_t> decode_unsigned(const JsonValue& value, std::uint64_t maximum, std::string_view wanted) {
  switch (value.kind()) {
    case JsonValue::Kind::unsigned_integer:
      if (value.as_unsigned() > maximum) return std::unexpected(json_invalid_value(value, wanted));
      return value.as_unsigned();
    case JsonValue::Kind::negative_integer: return std::unexpected(json_invalid_value(value, wanted));
    default: return std::unexpected(json_invalid_type(value, wanted));
  }
}

}  // namespace

// The maximum passed here makes the narrowing cast lossless: 4294967295 is accepted, 4294967296 is
// an error.
DecodeResult<std::uint32_t> JsonCodec<std::uint32_t>::decode(JsonValue& value) {
  auto decoded = decode_unsigned(value, 4294967295u, "u32");
  if (!decoded) return std::unexpected(std::move(decoded).error());
  return static_cast<std::uint32_t>(*decoded);
}

DecodeResult<std::uint64_t> JsonCodec<std::uint64_t>::decode(JsonValue& value) {
  return decode_unsigned(value, UINT64_MAX, "u64");
}

// Accepts a variant as plain text "a" or as {"a": null}; both give "a". The returned view points
// into the value, which must outlive it.
DecodeResult<std::string_view> json_enum_text(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::string: return std::string_view(value.as_string());
    case JsonValue::Kind::object: {
      const auto& members = value.as_object();
      if (members.size() != 1) {
        return std::unexpected(JsonError("invalid value: map, expected map with a single key"));
      }
      // The key names the variant; a unit variant carries no content.
      if (!members[0].second.is_null()) return std::unexpected(json_invalid_type(members[0].second, "unit"));
      return std::string_view(members[0].first);
    }
    default: return std::unexpected(json_invalid_type(value, "string or map"));
  }
}

namespace detail {

// An array fills fields by position and an object fills them by key. The record is passed as an
// untyped pointer that only decode_field interprets, so both must belong to the same type as the
// shape.
DecodeResult<void> decode_record_value(JsonValue& value, const RecordShape& shape, void* record,
                                       FieldDecodeFn decode_field) {
  const std::size_t field_count = shape.keys.size();
  if (value.kind() == JsonValue::Kind::array) {
    auto& elements = value.as_array();
    // Surplus elements are refused before any field is written.
    if (elements.size() > field_count) {
      return std::unexpected(json_invalid_length(elements.size(), "fewer elements in array"));
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
      auto done = decode_field(record, i, elements[i]);
      if (!done) return done;
    }
    // A short array is fine when the fields left over are not required. With three fields and two
    // elements, a required third field gives "invalid length 2".
    for (std::size_t i = elements.size(); i < field_count; ++i) {
      if (shape.presence[i] == FieldPresence::required) {
        return std::unexpected(
            json_invalid_length(i, fmt::format("struct {} with {} elements", shape.name, field_count)));
      }
    }
    return {};
  }
  if (value.kind() != JsonValue::Kind::object) {
    return std::unexpected(json_invalid_type(value, fmt::format("struct {}", shape.name)));
  }
  // Records have few keys; a bit set per record call keeps this allocation-free.
  std::uint64_t seen_small = 0;
  std::vector<bool> seen_large;
  // Shifting a 64-bit value by 64 or more is undefined, so larger records use the vector. For
  // smaller ones it stays empty and allocates nothing.
  if (field_count > 64) seen_large.assign(field_count, false);
  for (auto& [key, member] : value.as_object()) {
    std::size_t index = field_count;
    const std::string_view name = key;
    for (std::size_t i = 0; i < field_count; ++i) {
      // Keys of one record mostly differ in length or first byte.
      const std::string_view field = shape.keys[i];
      // Sizes are compared first, so an empty name can only meet an empty field, and the
      // name.empty() test keeps field[0] from being read in that case.
      if (field.size() == name.size() && (name.empty() || field[0] == name[0]) && field == name) {
        index = i;
        break;
      }
    }
    if (index == field_count) {
      if (shape.unknown == UnknownFields::ignore) continue;
      return std::unexpected(json_unknown_field(key, shape.keys));
    }
    auto done = decode_field(record, index, member);
    if (!done) return done;
    if (field_count > 64) {
      seen_large[index] = true;
    } else {
      seen_small |= std::uint64_t{1} << index;
    }
  }
  // Missing fields are found in shape order, so the first required one is named. A key whose value
  // is null still counts as present if its decoder accepted it.
  for (std::size_t i = 0; i < field_count; ++i) {
    const bool seen = field_count > 64 ? bool(seen_large[i]) : ((seen_small >> i) & 1u) != 0;
    if (!seen && shape.presence[i] == FieldPresence::required) {
      return std::unexpected(json_missing_field(shape.keys[i]));
    }
  }
  return {};
}

}  // namespace detail
}  // namespace zoq::distribution
