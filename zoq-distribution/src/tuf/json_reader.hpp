// The one place where TUF metadata text becomes a JSON value: a strict read
// (duplicate keys refused, nesting bounded, UTF-8 checked) into
// nlohmann::json, which the decoders and the canonical writer then walk.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zoq::distribution::tuf {

inline constexpr std::size_t metadata_max_depth = 64;

// The value, or a message with the byte offset of the fault.
std::expected<nlohmann::json, std::string> read_metadata_json(std::string_view bytes);

}  // namespace zoq::distribution::tuf
