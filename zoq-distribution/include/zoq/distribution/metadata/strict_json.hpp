// The strict bounded reader of metadata documents: the system's own JSON
// parser, with fixed messages and 1-based line/column positions, a nesting
// limit of 64, duplicate keys refused after escape decoding, and three number
// kinds (see JsonValue).
//
// A document is read in one fixed sequence: size check (before any parsing or
// allocation), one strict value, nothing but whitespace after it, then typed
// decoding of the record (json_decode.hpp). read_bounded_record runs the whole
// sequence; parse_strict_json_document stops after the trailing-text check, for
// callers that decode by hand or only need the value.
//
// Pure functions over a caller-owned byte span: no state, any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "zoq/base/json_error.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/json_value.hpp"

namespace zoq::distribution {

// Size limits of the metadata documents, in bytes of document text; a text of
// exactly the limit is accepted.
inline constexpr std::size_t build_manifest_size_limit = 1'048'576;
inline constexpr std::size_t release_manifest_size_limit = 67'108'864;
inline constexpr std::size_t installation_manifest_size_limit = 1'048'576;
inline constexpr std::size_t catalog_size_limit = 8'388'608;
inline constexpr std::size_t plugin_lock_size_limit = 1'048'576;
inline constexpr std::size_t plugin_artifact_size_limit = 16'777'216;
inline constexpr std::size_t plugin_manifest_size_limit = 1'048'576;
inline constexpr std::size_t project_requirements_size_limit = 1'048'576;
inline constexpr std::size_t installed_object_size_limit = 65'536;
inline constexpr std::size_t content_package_size_limit = 16'777'216;
inline constexpr std::size_t plugin_environment_index_size_limit = 1'048'576;

// Deepest accepted value: the top-level value has depth 0.
inline constexpr std::size_t json_nesting_limit = 64;

inline constexpr std::string_view metadata_size_limit_message = "metadata size limit exceeded";

// A reading position over document bytes. `offset` counts the bytes consumed.
struct JsonCursor {
  std::string_view text;
  std::size_t offset = 0;
};

// Parses the one value that starts at `cursor` (leading whitespace skipped) at
// nesting `depth`, and moves the cursor just past it. Errors carry the line
// and column where they were detected.
std::expected<JsonValue, JsonError> parse_strict_json_value(JsonCursor& cursor, std::size_t depth);

// Steps 1 to 3 of a bounded read: Invalid "metadata size limit exceeded" when
// `text` is longer than `limit`; Json for a parse error or "trailing
// characters" after the value.
std::expected<JsonValue, DistributionError> parse_strict_json_document(std::string_view text, std::size_t limit);

// The 1-based line and column of a byte offset: the column counts the bytes
// consumed on that line.
std::pair<std::size_t, std::size_t> json_position_of(std::string_view text, std::size_t offset);

}  // namespace zoq::distribution
