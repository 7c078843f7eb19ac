// The general JSON reader of the system's own stored texts (a download
// intent, an installation job's target), as opposed to the strict bounded
// reader of signed metadata: no size limit, nesting up to 128 containers,
// only space, tab, line feed and carriage return after the one value.
//
// A key repeated in one object is seen, not silently collapsed: the caller's
// policy says where a repeat fails (a key its record reads) and where it is
// tolerated (inside a value its record skips); a tolerated repeat keeps its
// last value.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zoq/base/json_error.hpp"
#include "zoq/distribution/metadata/target.hpp"

namespace zoq::distribution {

inline constexpr std::size_t stored_json_nesting_limit = 128;

// One step from the top-level value down to an object: a member key, or an
// array index (`key` empty then).
struct StoredJsonStep {
  std::string key;
  std::size_t index = 0;
  bool is_index = false;
};

// True when `key`, repeated in the object reached by `path`, fails the read.
using RepeatRefused = std::function<bool(std::span<const StoredJsonStep> path, std::string_view key)>;

// The parsed value, or the reader's error: a syntax error (with its line and
// column), "duplicate field `k`", "recursion limit exceeded", or text after
// the value.
std::expected<nlohmann::json, JsonError> parse_stored_json(std::string_view text, const RepeatRefused& refused);

// One Target from stored text: exactly `path` (string), `size` (unsigned
// integer: no sign, fraction or exponent) and `sha256` (string), each once;
// no other key. The target rules (validate_target) are not applied here.
std::expected<Target, JsonError> target_from_json(std::string_view text);

// A list of texts from stored text (an installation job's components): one
// array whose every element is a string.
std::expected<std::vector<std::string>, JsonError> string_list_from_json(std::string_view text);

}  // namespace zoq::distribution
