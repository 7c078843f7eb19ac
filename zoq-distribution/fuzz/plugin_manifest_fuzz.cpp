// Fuzzes the plugin manifest rules behind the bounded reader, and the
// requirements and lock rules that share its dependency and list rules. An
// accepted document written compactly must be accepted again as the same
// record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/plugin/plugin_manifest_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zoq::distribution;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto manifest = parse_plugin_manifest(text)) {
    auto again = parse_plugin_manifest(write_compact_json(*manifest));
    if (!again || !(*again == *manifest)) std::abort();
  } else {
    (void)manifest.error().display();
  }
  if (auto requirements = parse_project_plugin_requirements(text)) {
    auto again = parse_project_plugin_requirements(serialize_project_plugin_requirements(*requirements));
    if (!again || !(*again == *requirements)) std::abort();
  }
  if (auto lock = parse_plugin_lock(text)) {
    auto bytes = write_plugin_lock_json(*lock);
    if (!bytes || !(*parse_plugin_lock(*bytes) == *lock)) std::abort();
  }
  return 0;
}
