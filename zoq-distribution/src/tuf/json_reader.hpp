// The one place where TUF metadata text becomes a JSON value: the strict
// metadata reader (duplicate keys refused, nesting bounded), converted to
// nlohmann::json, which the decoders and the canonical writer walk.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zoq::distribution::tuf {


// The value, or a message with the byte offset of the fault.
std::expected<nlohmann::json, std::string> read_metadata_json(std::string_view bytes);

}  // namespace zoq::distribution::tuf
