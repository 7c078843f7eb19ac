// The order in which the update listing offers upgrades of an installed build.
#include <gtest/gtest.h>

#include "zoq/core/maintenance/engine_replacement.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace zoq::core::maintenance {
namespace {

using distribution::Architecture;
using distribution::Configuration;
using distribution::Platform;

// Asks newest_upgrade_candidates for the upgrades of a valid build whose version alone is
// replaced. Keeping the release IDs in the returned order lets one comparison check both which
// entries are offered and how they are sorted.
std::vector<std::string> listed(const std::string& installed_version, const std::vector<distribution::CatalogEntry>& catalog) {
  auto build = testing::valid_build_manifest();
  build.version = installed_version;
  std::vector<std::string> ids;
  for (const auto& entry : newest_upgrade_candidates(build, catalog)) ids.push_back(entry.release_id);
  return ids;
}

TEST(UpgradeCandidates, NewestCompatibleFirstWithTiesByReleaseIdBytes) {
  using testing::make_catalog_entry;
  // From 1.4.2 the same version is no upgrade, 2.0.0 has another major version and the debug build
  // another configuration. That leaves 1.5.0, then 1.4.10, which is newer than 1.4.2 by number
  // though not by text.
  const std::vector<distribution::CatalogEntry> line = {
      make_catalog_entry("zoq-1.4.2", "1.4.2"),
      make_catalog_entry("zoq-1.4.10", "1.4.10"),
      make_catalog_entry("zoq-1.5.0", "1.5.0"),
      make_catalog_entry("zoq-2.0.0", "2.0.0"),
      make_catalog_entry("zoq-1.5.0-debug", "1.5.0", Platform::linux_, Architecture::x86_64, Configuration::debug),
  };
  EXPECT_EQ(listed("1.4.2", line), (std::vector<std::string>{"zoq-1.5.0", "zoq-1.4.10"}));

  // 1.10.0 ranks above 1.9.7 because 10 > 9, and the catalog order is deliberately not the
  // expected one.
  const std::vector<distribution::CatalogEntry> ties = {
      make_catalog_entry("b", "1.9.7"),  make_catalog_entry("ab", "1.10.0"), make_catalog_entry("a", "1.10.0"),
      make_catalog_entry("x", "1.11"),   make_catalog_entry("y", "nightly"), make_catalog_entry("c", "1.9.7"),
  };
  EXPECT_EQ(listed("1.0.0", ties), (std::vector<std::string>{"a", "ab", "b", "c"}))
      << "numeric order, ties by bytes (a prefix first), unparsable versions never listed";
  // Equal versions are not upgrades, and 1.9.7 is older.
  EXPECT_TRUE(listed("1.10.0", ties).empty());
  EXPECT_TRUE(listed("nightly", ties).empty()) << "an installed version that does not parse has no upgrade";
}

}  // namespace
}  // namespace zoq::core::maintenance
