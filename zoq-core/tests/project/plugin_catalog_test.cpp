// The listing order of the plugin catalog: the keys in turn, each only when
// the earlier ones are equal.
#include "zoq/core/project/plugin_catalog.hpp"

#include <gtest/gtest.h>

#include "zoq/testing/plugin_fixtures.hpp"

namespace zoq::core::project {
namespace {

// Without further arguments two entries of equal id and version tie on compatibility and digest
// too, so a case varies only the keys it names. An entry counts as incompatible when its
// incompatibility text is set.
PluginCatalogEntry entry(std::string id, std::string_view version, bool compatible = true, std::string digest = "d") {
  PluginCatalogEntry e;
  e.manifest = zoq::testing::valid_plugin_manifest(std::move(id), version);
  if (!compatible) e.incompatibility = "invalid distribution metadata: plugin does not support Engine API or target";
  e.digest = std::move(digest);
  return e;
}

TEST(PluginCatalogOrder, EachKeyDecidesOnlyWhenTheEarlierOnesAreEqual) {
  // In each row `first` must be listed before `second`. Version 1.10.0 precedes 1.9.0 because 10
  // is greater than 9 as a number, though not as text. Versions run from newest to oldest, while
  // ids and digests run upwards by byte value, so "B" comes before "a".
  const struct {
    PluginCatalogEntry first;
    PluginCatalogEntry second;
    const char* why;
  } cases[] = {
      {entry("org.zoq.a", "1.0.0", false), entry("org.zoq.b", "9.0.0"), "id bytes before compatibility"},
      {entry("org.zoq.a", "1.0.0"), entry("org.zoq.ab", "1.0.0"), "a prefix id first"},
      {entry("org.zoq.B", "1.0.0"), entry("org.zoq.a", "1.0.0"), "bytes, not letters"},
      {entry("org.zoq.a", "1.0.0"), entry("org.zoq.a", "2.0.0", false), "compatible before a newer incompatible"},
      {entry("org.zoq.a", "1.10.0"), entry("org.zoq.a", "1.9.0"), "numeric parts, newest first"},
      {entry("org.zoq.a", "1.2.0"), entry("org.zoq.a", "1.2.0-rc.1"), "a release above its pre-release"},
      {entry("org.zoq.a", "1.2.0-rc.10"), entry("org.zoq.a", "1.2.0-rc.9"), "pre-release precedence"},
      {entry("org.zoq.a", "1.2.0+b2"), entry("org.zoq.a", "1.2.0+b1"), "build metadata, descending"},
      {entry("org.zoq.a", "1.2.0", true, "0a"), entry("org.zoq.a", "1.2.0", true, "0b"), "digest bytes last"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(compare_plugin_catalog_entries(c.first, c.second)) << c.why;
    // The reverse must be false, and so must an entry compared with itself: std::sort requires a
    // strict ordering.
    EXPECT_FALSE(compare_plugin_catalog_entries(c.second, c.first)) << c.why;
    EXPECT_FALSE(compare_plugin_catalog_entries(c.first, c.first)) << c.why;
  }
}

}  // namespace
}  // namespace zoq::core::project
