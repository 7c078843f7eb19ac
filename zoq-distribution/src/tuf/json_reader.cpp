#include "tuf/json_reader.hpp"

#include "zoq/distribution/metadata/strict_json.hpp"

namespace zoq::distribution::tuf {

std::expected<JsonValue, std::string> read_metadata_json(std::string_view bytes) {
  // Sizes were bounded while the bytes arrived; the reader's own limit only
  // has to admit them.
  auto value = parse_strict_json_document(bytes, bytes.size());
  if (!value) return std::unexpected(value.error().display());
  return std::move(*value);
}

}  // namespace zoq::distribution::tuf
