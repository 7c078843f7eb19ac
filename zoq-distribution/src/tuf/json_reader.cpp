#include "tuf/json_reader.hpp"

#include "zoq/distribution/metadata/strict_json.hpp"

namespace zoq::distribution::tuf {
namespace {

// The decoders and the canonical writer walk nlohmann::json; the strict
// reader's value maps onto it one to one (its objects are already sorted and
// unique).
nlohmann::json to_nlohmann(JsonValue&& value) {
  using Kind = JsonValue::Kind;
  switch (value.kind()) {
    case Kind::null: return nullptr;
    case Kind::boolean: return value.as_boolean();
    case Kind::unsigned_integer: return value.as_unsigned();
    case Kind::negative_integer: return value.as_negative();
    case Kind::floating: return value.as_floating();
    case Kind::string: return std::move(value.as_string());
    case Kind::array: {
      nlohmann::json out = nlohmann::json::array();
      out.get_ref<nlohmann::json::array_t&>().reserve(value.as_array().size());
      for (auto& item : value.as_array()) out.push_back(to_nlohmann(std::move(item)));
      return out;
    }
    case Kind::object: {
      nlohmann::json out = nlohmann::json::object();
      auto& object = out.get_ref<nlohmann::json::object_t&>();
      for (auto& [key, item] : value.as_object()) object.emplace_hint(object.end(), std::move(key), to_nlohmann(std::move(item)));
      return out;
    }
  }
  return nullptr;
}

}  // namespace

std::expected<nlohmann::json, std::string> read_metadata_json(std::string_view bytes) {
  // Sizes were bounded while the bytes arrived; the reader's own limit only
  // has to admit them.
  auto value = parse_strict_json_document(bytes, bytes.size());
  if (!value) return std::unexpected(value.error().display());
  return to_nlohmann(std::move(*value));
}

}  // namespace zoq::distribution::tuf
