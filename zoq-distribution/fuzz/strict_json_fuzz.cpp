// Fuzzes the strict reader: any bytes give a value or an error, never a crash;
// an accepted value written compactly reads back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zoq/distribution/metadata/json_writer.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zoq::distribution;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_strict_json_document(text, 1 << 20);
  if (!value) {
    (void)value.error().display();
    return 0;
  }
  for (auto style : {JsonWriter::Style::compact, JsonWriter::Style::pretty}) {
    JsonWriter out(style);
    out.value(*value);
    auto back = parse_strict_json_document(out.text(), 1 << 22);
    if (!back || !(*back == *value)) std::abort();
  }
  return 0;
}
