/*
 * Converts an nlohmann::json tree into the JsonValue type used here. The nesting depth is measured
 * first with an explicit stack, and only a tree within the limit reaches the recursive conversion.
 */
#include "zoq/distribution/metadata/json_value_conversion.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zoq/distribution/metadata/stored_json.hpp"

namespace zoq::distribution {

namespace {

// Bounded by the nesting check before it runs.
JsonValue convert(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    // A discarded value, nlohmann's mark for a failed parse, becomes null.
    case Type::discarded: return JsonValue::null();
    case Type::boolean: return JsonValue::boolean(value.get<bool>());
    case Type::number_unsigned: return JsonValue::unsigned_integer(value.get<std::uint64_t>());
    case Type::number_integer: {
      const auto number = value.get<std::int64_t>();
      // A signed number of zero or more becomes unsigned, so 5 has the same kind however the
      // source stored it.
      if (number >= 0) return JsonValue::unsigned_integer(static_cast<std::uint64_t>(number));
      return JsonValue::negative_integer(number);
    }
    case Type::number_float: return JsonValue::floating(value.get<double>());
    case Type::string: return JsonValue::string(value.get_ref<const std::string&>());
    case Type::array: {
      JsonValue::Array elements;
      elements.reserve(value.size());
      for (const auto& element : value) elements.push_back(convert(element));
      return JsonValue::array(std::move(elements));
    }
    case Type::object: {
      JsonValue::Object members;
      members.reserve(value.size());
      // make_object sorts the members afterwards, so the order of iteration does not matter.
      for (const auto& [key, member] : value.items()) members.emplace_back(key, convert(member));
      return JsonValue::make_object(std::move(members));
    }
    case Type::binary: {
      JsonValue::Array bytes;
      // Binary data has no JSON form and becomes an array of numbers: bytes 1 and 255 give
      // [1,255].
      for (auto byte : value.get_binary()) bytes.push_back(JsonValue::unsigned_integer(byte));
      return JsonValue::array(std::move(bytes));
    }
  }
  return JsonValue::null();
}

}  // namespace

bool json_nesting_within(const nlohmann::json& value, std::size_t limit) {
  // Depth first with a stack of its own: the value may be nested far deeper
  // than a thread's stack could follow.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending;
  // Depth counts containers only: a bare number has none and passes any limit, while [[1]] reaches
  // depth 2.
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    // The pair is copied out, because pop_back destroys the element it came from.
    const auto [container, depth] = pending.back();
    pending.pop_back();
    if (depth > limit) return false;
    for (const auto& member : *container)
      if (member.is_structured()) pending.emplace_back(&member, depth + 1);
  }
  return true;
}

std::expected<JsonValue, JsonError> json_value_from_nlohmann(const nlohmann::json& value) {
  // This must stay ahead of convert, which uses one level of call stack for each level of nesting.
  if (!json_nesting_within(value, stored_json_nesting_limit)) return std::unexpected(JsonError(std::string(kJsonNestingRefused)));
  return convert(value);
}

}  // namespace zoq::distribution
