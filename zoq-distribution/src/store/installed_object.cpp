/*
 * Converts installed-object records from JSON under a caller's size limit, and string sets to and
 * from JSON arrays.
 */
#include "zoq/distribution/store/installed_object.hpp"

namespace zoq::distribution {

// Repeated strings collapse into one without an error, and the original order is lost:
// ["b","a","b"] is written back as ["a","b"].
DecodeResult<std::set<std::string>> StringSetCodec::decode(JsonValue& value) {
  auto items = JsonListCodec<std::string>::decode(value);
  if (!items) return std::unexpected(std::move(items).error());
  return std::set<std::string>(std::make_move_iterator(items->begin()), std::make_move_iterator(items->end()));
}

void StringSetCodec::write(JsonWriter& out, const std::set<std::string>& items) {
  out.begin_array();
  for (const auto& item : items) out.string(item);
  out.end_array();
}

std::expected<InstalledObject, DistributionError> parse_bounded_installed_object(std::string_view text,
                                                                                 std::size_t limit) {
  return read_bounded_record<InstalledObject>(text, limit);
}

}  // namespace zoq::distribution
