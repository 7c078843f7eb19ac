// Conversion of an already parsed nlohmann::json into JsonValue, so values
// that arrive parsed (command arguments) decode through the same field tables
// with the same records and messages as documents read by the strict reader.
//
// A parsed value can be nested as deep as its text allowed; the conversion
// refuses one deeper than the stored-text reader accepts rather than follow
// it down the stack.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "zoq/base/json_error.hpp"
#include "zoq/distribution/metadata/json_value.hpp"

namespace zoq::distribution {

// The refusal of a value nested too deep, in the stored-text reader's words.
inline constexpr std::string_view kJsonNestingRefused = "recursion limit exceeded";

// Whether no container in `value` lies deeper than `limit` containers (the
// top-level one counts as 1); examined without recursion.
bool json_nesting_within(const nlohmann::json& value, std::size_t limit);

// Numbers keep their kind (a non-negative integer is unsigned); objects are
// sorted by key bytes; a binary value becomes an array of its bytes. Error:
// kJsonNestingRefused for more than stored_json_nesting_limit containers.
std::expected<JsonValue, JsonError> json_value_from_nlohmann(const nlohmann::json& value);

}  // namespace zoq::distribution
