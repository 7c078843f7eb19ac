/*
 * Converts the saved repository record between JSON text and its struct. Reading parses the text
 * with chosen repeated keys refused, checks that the fields are present, then decodes source,
 * trusted root, channel and root identity in that order, stopping at the first failure. Writing
 * checks the strings first and then emits the fields in a fixed order. Sources have a decoder of
 * their own, which reports plain messages; the record decoder adds the position to them.
 */
#include "zoq/distribution/repository/saved_repository.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zoq/base/utf8.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/json_value_conversion.hpp"
#include "zoq/distribution/metadata/stored_json.hpp"

namespace zoq::distribution::repository {
namespace {

using nlohmann::json;

std::string type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::string: return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return fmt::format("number `{}`", value.dump());
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", type_name(value), expected);
}

// The line and column (1-based) of byte `offset` of `text`.
std::pair<std::size_t, std::size_t> position(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

// Accepts a source in two shapes: the object {"kind":"local","path":"/r"} or the pair
// ["local","/r"]. The kind decides which location field the object form must have, "path" for
// local and "url" for https. The location is only checked to be a string; its content is not
// judged here.
std::expected<RepositorySource, std::string> repository_source_from_json(const json& value) {
  const char* expected_kind = "unknown variant `{}`, expected `local` or `https`";
  auto field_of = [](RepositorySource::Kind kind) { return kind == RepositorySource::Kind::Local ? "path" : "url"; };
  auto kind_of = [&](const json& tag) -> std::expected<RepositorySource::Kind, std::string> {
    if (!tag.is_string()) return std::unexpected(invalid_type(tag, "variant identifier"));
    const auto& text = tag.get_ref<const std::string&>();
    if (text == "local") return RepositorySource::Kind::Local;
    if (text == "https") return RepositorySource::Kind::Https;
    return std::unexpected(fmt::format(fmt::runtime(expected_kind), text));
  };
  if (value.is_array()) {
    if (value.empty()) return std::unexpected(std::string("invalid length 0, expected tuple variant"));
    auto kind = kind_of(value[0]);
    if (!kind) return std::unexpected(kind.error());
    // The kind is judged before the length, so ["ftp"] reports an unknown variant, while ["local"]
    // reports an invalid length of 1.
    if (value.size() != 2) return std::unexpected(fmt::format("invalid length {}, expected 2 elements", value.size()));
    if (!value[1].is_string()) return std::unexpected(invalid_type(value[1], "a string"));
    return RepositorySource{*kind, value[1].get<std::string>()};
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "internally tagged enum RepositorySource"));
  auto tag = value.find("kind");
  if (tag == value.end()) return std::unexpected(std::string("missing field `kind`"));
  auto kind = kind_of(*tag);
  if (!kind) return std::unexpected(kind.error());
  const char* field = field_of(*kind);
  // Stray keys are refused before the location is looked up. {"kind":"local","url":"x"} therefore
  // fails with unknown field `url`, expected `path`, and not with a missing `path`.
  for (const auto& [key, ignored] : value.items())
    if (key != "kind" && key != field) return std::unexpected(fmt::format("unknown field `{}`, expected `{}`", key, field));
  auto location = value.find(field);
  if (location == value.end()) return std::unexpected(fmt::format("missing field `{}`", field));
  if (!location->is_string()) return std::unexpected(invalid_type(*location, "a string"));
  return RepositorySource{*kind, location->get<std::string>()};
}

std::expected<SavedRepository, JsonError> repository_preferences_from_json(std::string_view text) {
  // Stored text sees every key: a record key written twice, or the tag or
  // field of its source, or the key of a channel in its object form, fails
  // instead of keeping the last value; repeats of keys the record ignores
  // stay ignored.
  const RepeatRefused refused = [](std::span<const StoredJsonStep> path, std::string_view key) {
    // An empty path means the repeated key sits in the record itself; a path of one step means it
    // sits directly in the object under that key. Repeats nested deeper than that are not refused.
    if (path.empty()) return key == "source" || key == "trusted_root" || key == "channel" || key == "root_identity";
    return path.size() == 1 && !path[0].is_index && (path[0].key == "source" || path[0].key == "channel");
  };
  auto parsed = parse_stored_json(text, refused);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  json value = std::move(*parsed);
  // Decoding failures point at the end of the value, as the whole record is judged there.
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == '\t'))
    --end;
  const auto [line, column] = position(text, end);
  auto fail = [&](std::string message) { return std::unexpected(JsonError(std::move(message), line, column)); };

  if (!value.is_object()) return fail(invalid_type(value, "struct SavedRepository"));
  SavedRepository saved;
  // All four keys are checked before any is decoded, so a missing field is reported ahead of a
  // malformed one. The lookups below depend on this, because operator[] on a mutable json object
  // inserts a null for an absent key. Other keys in the record are ignored, unlike those in the
  // object form of a source.
  for (const char* key : {"source", "trusted_root", "channel", "root_identity"})
    if (!value.contains(key)) return fail(fmt::format("missing field `{}`", key));
  auto source = repository_source_from_json(value["source"]);
  if (!source) return fail(source.error());
  saved.source = std::move(*source);
  if (!value["trusted_root"].is_string()) return fail(invalid_type(value["trusted_root"], "a string"));
  saved.trusted_root = value["trusted_root"].get<std::string>();
  // The channel in the forms every other reader of it takes.
  auto channel = json_value_from_nlohmann(value["channel"]);
  if (!channel) return fail(channel.error().message());
  auto decoded = JsonCodec<Channel>::decode(*channel);
  if (!decoded) return fail(decoded.error().message());
  saved.channel = *decoded;
  if (!value["root_identity"].is_string()) return fail(invalid_type(value["root_identity"], "a string"));
  saved.root_identity = value["root_identity"].get<std::string>();
  return saved;
}

std::expected<std::string, JsonError> repository_preferences_fields(const SavedRepository& saved) {
  // This must come before dump(), which by default throws on a string that is not valid UTF-8;
  // here the caller gets an error value instead.
  for (const std::string* text : {&saved.source.location, &saved.trusted_root, &saved.root_identity})
    if (!is_valid_utf8(*text)) return std::unexpected(JsonError("path contains invalid UTF-8 characters"));
  // The ordered variant keeps keys in the order they are assigned, where plain json would sort
  // them, so the order of the assignments below is the order in the output.
  nlohmann::ordered_json source;
  if (saved.source.kind == RepositorySource::Kind::Local) {
    source["kind"] = "local";
    source["path"] = saved.source.location;
  } else {
    source["kind"] = "https";
    source["url"] = saved.source.location;
  }
  nlohmann::ordered_json record;
  record["source"] = std::move(source);
  record["trusted_root"] = saved.trusted_root;
  // The enumerator's value is the index, so the spellings must stay in the order of the Channel
  // enumerators.
  record["channel"] = std::string(JsonEnum<Channel>::spellings[static_cast<std::size_t>(saved.channel)]);
  record["root_identity"] = saved.root_identity;
  return record.dump();
}

}  // namespace zoq::distribution::repository
