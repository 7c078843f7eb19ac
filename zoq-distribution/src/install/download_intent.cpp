/*
 * Converts download requests and intents between JSON and their record types. Both readers turn an
 * nlohmann value into a JsonValue, decode that into the record, and hand back the first failure.
 * Intents read from text also have a rule on repeated keys, which is applied while parsing.
 */
#include "zoq/distribution/install/download_intent.hpp"

#include "zoq/base/utf8.hpp"
#include "zoq/distribution/metadata/json_value_conversion.hpp"
#include "zoq/distribution/metadata/stored_json.hpp"

#include <nlohmann/json.hpp>

namespace zoq::distribution {

// Moves the string out of the value, so the caller must not read it again after a success.
DecodeResult<std::filesystem::path> JsonPathCodec::decode(JsonValue& value) {
  if (value.kind() != JsonValue::Kind::string) return std::unexpected(json_invalid_type(value, "path string"));
  return std::filesystem::path(std::move(value.as_string()));
}

std::expected<DownloadRequest, std::string> download_request_from_json(const nlohmann::json& value) {
  auto converted = json_value_from_nlohmann(value);
  if (!converted) return std::unexpected(converted.error().message());
  auto request = decode_json<DownloadRequest>(*converted);
  if (!request) return std::unexpected(request.error().message());
  return std::move(*request);
}

std::expected<Intent, JsonError> intent_from_json(std::string_view text) {
  // A repeat counts wherever the record reads it: a top-level record key, or
  // anything inside the value of one (request, targets). Repeats among the
  // skipped keys, and inside their values, stay skipped.
  auto refused = [](std::span<const StoredJsonStep> path, std::string_view key) {
    auto is_record_key = [](std::string_view name) {
      for (const auto& field : JsonRecord<Intent>::fields)
        if (field.key == name) return true;
      return false;
    };
    if (path.empty()) return is_record_key(key);
    // The first step decides for everything below it: a repeat at any depth under a record key is
    // refused, one under an unknown key is not. An index has no key to look up and counts as
    // refused.
    return path.front().is_index || is_record_key(path.front().key);
  };
  auto value = parse_stored_json(text, refused);
  if (!value) return std::unexpected(std::move(value).error());
  auto converted = json_value_from_nlohmann(*value);
  if (!converted) return std::unexpected(std::move(converted).error());
  return decode_json<Intent>(*converted);
}

std::expected<std::string, JsonError> intent_to_json(const Intent& intent) {
  // A native path may hold bytes that are not UTF-8, while JSON text must be Unicode, so the path
  // is tested before writing.
  if (!is_valid_utf8(intent.request.trusted_root.native()))
    return std::unexpected(JsonError("path contains invalid UTF-8 characters"));
  return write_compact_json(intent);
}

}  // namespace zoq::distribution
