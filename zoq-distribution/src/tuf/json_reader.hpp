// The one place where TUF metadata text becomes a JSON value: the strict
// metadata reader (duplicate keys refused, nesting bounded), whose sorted
// objects the decoders and the canonical writer walk directly.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "zoq/distribution/metadata/json_value.hpp"

namespace zoq::distribution::tuf {

// The value, or the reader's message with its line and column.
std::expected<JsonValue, std::string> read_metadata_json(std::string_view bytes);

}  // namespace zoq::distribution::tuf
