// OLPC canonical JSON, the form TUF signatures cover: keys sorted by byte,
// no whitespace, only '"' and '\' escaped, integers only.
#pragma once

#include <expected>
#include <string>

#include "zoq/distribution/metadata/json_value.hpp"

namespace zoq::distribution::tuf {

// The canonical bytes of `value`, or a message when it holds a non-integer
// number.
std::expected<std::string, std::string> canonical_json(const JsonValue& value);

}  // namespace zoq::distribution::tuf
