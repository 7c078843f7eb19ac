// Fuzzes typed decoding of records through the bounded reader: a file entry
// list, an archive, a version range, project requirements, a plugin lock and a
// plugin manifest, a catalog and an installation receipt. A decoded record
// written compactly must decode to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/plugin/plugin_manifest.hpp"
#include "zoq/distribution/plugin/project_requirements.hpp"
#include "zoq/distribution/plugin/version_range.hpp"
#include "zoq/distribution/release/installation_manifest.hpp"
#include "zoq/distribution/release/release_catalog.hpp"

namespace {

template <class T>
void check(std::string_view text) {
  using namespace zoq::distribution;
  auto record = read_bounded_record<T>(text, 1 << 20);
  if (!record) {
    (void)record.error().display();
    return;
  }
  auto back = read_bounded_record<T>(write_compact_json(*record), 1 << 22);
  if (!back || !(*back == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zoq::distribution;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<std::vector<FileEntry>>(text);
  check<Archive>(text);
  check<VersionRange>(text);
  check<ProjectPluginRequirements>(text);
  check<PluginLock>(text);
  check<PluginManifest>(text);
  check<Catalog>(text);
  check<InstallationManifest>(text);
  // The readers' own rules run on whatever decodes.
  (void)read_catalog(text);
  (void)read_installation_manifest(text);
  return 0;
}
