// Fuzzes the plugin artifact rules behind the bounded reader: inventory
// paths, case folding, reserved names, module and mount ownership. An
// accepted document written compactly must be accepted again as the same
// record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zoq/distribution/plugin/plugin_artifact_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zoq::distribution;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto artifact = parse_plugin_artifact(text);
  if (!artifact) {
    (void)artifact.error().display();
    return 0;
  }
  auto again = parse_plugin_artifact(write_compact_json(*artifact));
  if (!again || !(*again == *artifact)) std::abort();
  return 0;
}
