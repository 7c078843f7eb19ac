// Conversion of an already parsed nlohmann::json into JsonValue, so values
// that arrive parsed (command arguments) decode through the same field tables
// with the same records and messages as documents read by the strict reader.
//
// Pure function; any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "zoq/distribution/metadata/json_value.hpp"

namespace zoq::distribution {

// Numbers keep their kind (a non-negative integer is unsigned); objects are
// sorted by key bytes; a binary value becomes an array of its bytes.
JsonValue json_value_from_nlohmann(const nlohmann::json& value);

}  // namespace zoq::distribution
