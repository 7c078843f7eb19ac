// OLPC canonical JSON, the form TUF signatures cover: keys sorted by byte,
// no whitespace, only '"' and '\' escaped, integers only.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace zoq::distribution::tuf {

// The canonical bytes of `value`, or a message when it holds a non-integer
// number.
std::expected<std::string, std::string> canonical_json(const nlohmann::json& value);

}  // namespace zoq::distribution::tuf
