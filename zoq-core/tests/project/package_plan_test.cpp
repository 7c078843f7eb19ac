/*
 * Tests the plan that tells which locked packages still have to be fetched and how many bytes that
 * takes. A lock is resolved from a small catalog, the store is filled step by step, and the plan's
 * download and installed sizes are compared with sums taken from the catalog. Other cases cover
 * the choice of the resolution that fits the build, the fingerprint of the lock and the refusals.
 */
#include "zoq/core/project/package_plan.hpp"

#include <gtest/gtest.h>

#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/plugin/plugin_resolution.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::project {
namespace {

namespace fs = std::filesystem;
namespace dist = distribution;

constexpr std::string_view kUuid = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// The order of the members matters: store is opened below tmp, so tmp has to be declared, and
// thereby constructed, before it.
struct PlanFixture : ::testing::Test {
  zoq::testing::TempDir tmp;
  dist::PackageStore store = *dist::ensure_package_store(tmp / "store");
  dist::BuildManifest build = zoq::testing::valid_build_manifest();
  std::vector<dist::VerifiedPluginPackage> catalog{
      zoq::testing::make_plugin_package(zoq::testing::valid_plugin_manifest("org.zoq.terrain"), std::string(64, 'a')),
      zoq::testing::make_plugin_package(zoq::testing::valid_plugin_manifest("org.zoq.water"), std::string(64, 'a'))};

  // Goes through the real resolver, so the lock agrees with the build and the catalog by
  // construction, and a test changes only what it wants to differ.
  dist::PluginLock lock_of(std::initializer_list<std::string_view> plugins) {
    const auto requirements = zoq::testing::requirements_bytes(zoq::testing::requirements_of(plugins));
    auto lock = dist::resolve_project_plugins(requirements, build, catalog, nullptr, false);
    EXPECT_TRUE(lock) << lock.error().display();
    return *lock;
  }
  void install(const dist::VerifiedPluginPackage& package, std::set<std::string> repositories) {
    const std::string& digest = package.artifact_target.sha256;
    // Creates an empty object directory and a record that points to it. No files are unpacked, so
    // a plan that counts the package as present relies on the record and not on package content.
    fs::create_directories(dist::store_object_path(store, digest, kUuid));
    ASSERT_TRUE(dist::store_write_inventory_record(store, digest, {dist::RawPath(std::string(kUuid)), repositories}));
  }
  // The unpacked size is the sum over the files in the artifact's inventory. It is independent of
  // the archive size, which is what counts for the download.
  static std::uint64_t cost(const dist::VerifiedPluginPackage& package) {
    std::uint64_t sum = 0;
    for (const auto& file : package.artifact.inventory) sum += file.size;
    return sum;
  }
};

TEST_F(PlanFixture, CountsOnlyPackagesWithoutAnAuthenticatedObject) {
  const auto lock = lock_of({"org.zoq.terrain", "org.zoq.water"});
  auto plan = plan_locked_packages(lock, build, catalog, store);
  ASSERT_TRUE(plan) << plan.error().display();
  // The fingerprint is the SHA-256 of the lock as written by the serializer.
  EXPECT_EQ(plan->fingerprint, dist::sha256_hex(*dist::write_plugin_lock_json(lock)));
  EXPECT_EQ(plan->plugins, lock.resolutions[0].plugins);
  EXPECT_EQ(plan->download_bytes, catalog[0].artifact.archive.target.size + catalog[1].artifact.archive.target.size);
  EXPECT_EQ(plan->installed_bytes, cost(catalog[0]) + cost(catalog[1]));

  install(catalog[0], {std::string(64, 'a')});
  // An object whose record names no repository is treated as missing, so its download and
  // installed sizes both stay in the plan.
  install(catalog[1], {});  // installed but vouched for by no repository
  plan = plan_locked_packages(lock, build, catalog, store);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->download_bytes, catalog[1].artifact.archive.target.size);
  EXPECT_EQ(plan->installed_bytes, cost(catalog[1]));

  // Writes the record for the same digest again, now with a repository, and that alone brings both
  // sums to zero.
  install(catalog[1], {std::string(64, 'b')});
  plan = plan_locked_packages(lock, build, catalog, store);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->download_bytes, 0u);
  EXPECT_EQ(plan->installed_bytes, 0u);
}

TEST_F(PlanFixture, TheSignedCatalogIsCheckedBeforeTheStore) {
  const auto lock = lock_of({"org.zoq.terrain"});
  // The package is installed and vouched for, so only the catalog can cause the refusals below.
  install(catalog[0], {std::string(64, 'a')});
  auto resized = catalog;
  // One byte more makes the offered artifact differ from the locked one, which counts as absent
  // just like an empty catalog.
  resized[0].artifact_target.size += 1;
  for (const auto& offered : {std::vector<dist::VerifiedPluginPackage>{}, resized}) {
    auto plan = plan_locked_packages(lock, build, offered, store);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().display(), "A selected artifact is absent from the signed catalog.");
  }
}

TEST_F(PlanFixture, ResolutionChoiceAndFingerprint) {
  auto lock = lock_of({"org.zoq.terrain"});
  dist::PluginResolution empty_other;
  empty_other.native = lock.resolutions[0].native;
  empty_other.native.engine_build = "zoq-9.9.9";
  // The resolution for another build goes in front and has no plugins. A plan that simply took the
  // first entry would come out empty, so the one plugin below proves that the build was matched.
  lock.resolutions.insert(lock.resolutions.begin(), empty_other);
  auto plan = plan_locked_packages(lock, build, catalog, store);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->plugins.size(), 1u) << "the second resolution fits the build";

  // The same lock read back from reformatted bytes keeps its fingerprint.
  const std::string bytes = *dist::write_plugin_lock_json(lock);
  std::string spaced;
  // Doubles each line break, which changes the bytes but not the parsed lock. The fingerprint
  // survives because it is taken from the lock written out anew, not from the bytes that were
  // read.
  for (char c : bytes) spaced += c == '\n' ? std::string("\n\n") : std::string(1, c);
  const auto reread = dist::parse_plugin_lock(spaced);
  ASSERT_TRUE(reread) << reread.error().display();
  EXPECT_EQ(plan_locked_packages(*reread, build, catalog, store)->fingerprint, plan->fingerprint);

  auto changed = lock;
  // Index 1 is the real resolution, since the foreign one was inserted at 0.
  changed.resolutions[1].plugins[0].version = *dist::parse_plugin_version("1.0.1");
  EXPECT_NE(plan_locked_packages(changed, build, catalog, store)->fingerprint, plan->fingerprint);

  auto without_artifacts = lock;
  without_artifacts.resolutions = {empty_other};
  // Giving the empty resolution the matching native values makes it the one that fits. With no
  // plugins to look up, even an empty catalog is accepted and nothing has to be fetched.
  without_artifacts.resolutions[0].native = lock.resolutions[1].native;
  plan = plan_locked_packages(without_artifacts, build, {}, store);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_TRUE(plan->plugins.empty());
  EXPECT_EQ(plan->download_bytes + plan->installed_bytes, 0u);

  // A different abi is enough to rule the resolution out, although the engine build still matches.
  without_artifacts.resolutions[0].native.abi = "other";
  auto none = plan_locked_packages(without_artifacts, build, {}, store);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(),
            "invalid distribution metadata: project lock has no resolution for this Engine installation");
}

TEST(PackagePlanJson, KeysInOrder) {
  // The whole string is compared, so the order of the keys and the absence of spaces are fixed
  // too. An empty plugin list is written as [] and not left out.
  EXPECT_EQ(package_plan_to_json({"ab", {}, 3, 4}),
            R"({"fingerprint":"ab","plugins":[],"download_bytes":3,"installed_bytes":4})");
}

}  // namespace
}  // namespace zoq::core::project
