/*
 * Tests choosing, from discovered artifacts and a lock, the artifacts that belong to one Engine
 * build. SetUp writes two plugin roots, an index and a lock that agree with each other; each test
 * then changes the lock, the discovered data or the files, and checks the plan or the fault. A
 * plan points into the lock and the discovered map instead of copying, so both must outlive it.
 * Discovery has to be repeated after files change, because the plan works from what it recorded.
 */
#include "zoq/distribution/plugin_environment/locked_plugin_environment.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "zoq/testing/local_plugin_root.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;
using zoq::testing::write_file;

class LockedEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    // Terrain comes before noise here and in the lock. The tests index resolutions, plugins and
    // artifacts by that order: 0 is terrain and 1 is noise.
    roots = {zoq::testing::write_local_plugin_root(base / "terrain", "org.zoq.terrain"),
             zoq::testing::write_local_plugin_root(base / "noise", "org.zoq.noise")};
    lock = zoq::testing::lock_for(roots, zoq::testing::requirements_for(roots));
    write_file(base / "index.json", R"({"schema_version":1,"kind":"plugin-environment","roots":["terrain","noise"]})");
  }

  // Returns a fresh map that the caller owns and may edit. A failed discovery is recorded as a
  // test failure and gives an empty map, so the caller goes on without reading an absent value.
  ExplicitPluginArtifacts discover() {
    auto found = discover_explicit_plugin_artifacts(base / "index.json");
    EXPECT_TRUE(found) << found.error().display();
    return found ? std::move(*found) : ExplicitPluginArtifacts{};
  }

  zoq::testing::TempDir tmp;
  fs::path base = fs::canonical(tmp.path());
  std::vector<zoq::testing::LocalPluginRoot> roots;
  PluginLock lock;
  BuildManifest build = zoq::testing::valid_build_manifest();
};

TEST_F(LockedEnvironment, SelectsTheLockedArtifactsInLockOrder) {
  const ExplicitPluginArtifacts found = discover();
  const auto plan = plan_locked_plugin_environment(found, lock, build);
  ASSERT_TRUE(plan) << plan.error().display();
  // Compares addresses: the plan must refer to the caller's own lock entry, not to an equal copy.
  EXPECT_EQ(plan->resolution, &lock.resolutions[0]);
  ASSERT_EQ(plan->artifacts.size(), 2u);
  EXPECT_EQ(plan->artifacts[0], &found.at("terrain-linux")) << "lock order, not identifier order";
  EXPECT_EQ(plan->artifacts[1], &found.at("noise-linux"));

  // The resolution for the build is the first that fits it.
  PluginLock two = lock;
  // The front entry is given a foreign ABI and the original moves to index 1. Dropping the last
  // artifact there leaves terrain alone, so a plan with one artifact also shows that the second
  // entry was used.
  two.resolutions.insert(two.resolutions.begin(), lock.resolutions[0]);
  two.resolutions[0].native.abi = "other-abi";
  two.resolutions[1].artifacts.pop_back();
  const auto second = plan_locked_plugin_environment(found, two, build);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->resolution, &two.resolutions[1]);
  EXPECT_EQ(second->artifacts.size(), 1u);

  PluginLock empty = lock;
  empty.resolutions[0].artifacts.clear();
  // A fitting resolution without artifacts gives an empty plan, although two artifacts were
  // discovered; unlocked ones are ignored.
  const auto none = plan_locked_plugin_environment(found, empty, build);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->artifacts.empty());
}

TEST_F(LockedEnvironment, EachCheckReportsItsFault) {
  const std::string invalid = "invalid distribution metadata: ";
  struct Case {
    const char* what;
    // Gets both the discovered map and the lock by reference, so one table can hold faults of
    // either side. The loop hands in fresh copies, which keeps one case from leaking into the
    // next.
    std::function<void(ExplicitPluginArtifacts&, PluginLock&)> change;
    std::string error;
  } cases[] = {
      {"no resolution for the build", [](auto&, PluginLock& l) { l.resolutions[0].native.engine_build = "zoq-9.9.9"; },
       invalid + "lock has no resolution for the selected Engine build"},
      {"nothing discovered", [](ExplicitPluginArtifacts& d, auto&) { d.clear(); },
       invalid + "missing locked artifact terrain-linux for org.zoq.terrain; restore it into an explicit local "
                 "environment"},
      {"owner not selected", [](auto&, PluginLock& l) { l.resolutions[0].plugins.erase(l.resolutions[0].plugins.begin()); },
       invalid + "artifact has no selected owning plugin"},
      {"another version", [](auto&, PluginLock& l) { l.resolutions[0].plugins[0].version.patch = 7; },
       "target integrity check failed: terrain-linux"},
      {"another document digest", [](auto&, PluginLock& l) { l.resolutions[0].artifacts[0].manifest.sha256[0] ^= 1; },
       "target integrity check failed: terrain-linux"},
      {"trusted repository selection", [](auto&, PluginLock& l) {
         // Names the other provenance mode for noise, whose files are present and intact, so the
         // refusal rests on the recorded mode and not on the content.
         l.resolutions[0].artifacts[1].provenance = {Provenance::trusted_tuf, std::string(64, 'a')};
       }, "TUF verification failed: artifact noise-linux needs an explicitly trusted local environment or a verified "
          "managed installation"},
      {"module outside the inventory", [](ExplicitPluginArtifacts& d, auto&) {
         // The edit is in memory after discovery, so the recorded document digest still matches
         // the lock and the module check is reached. The case needs a module's file to be the
         // first inventory entry.
         d.at("noise-linux").artifact.inventory.erase(d.at("noise-linux").artifact.inventory.begin());
       }, invalid + "module absent from artifact inventory"},
      {"build outside the API range", [](ExplicitPluginArtifacts& d, auto&) {
         // Raises the lower bound of the supported API range to major version 9, above the version
         // of the build.
         d.at("terrain-linux").manifest.engine_api.min_inclusive->major = 9;
       }, invalid + "plugin does not support Engine API or target"},
  };
  for (const Case& c : cases) {
    ExplicitPluginArtifacts found = discover();
    PluginLock changed = lock;
    c.change(found, changed);
    const auto plan = plan_locked_plugin_environment(found, changed, build);
    ASSERT_FALSE(plan) << c.what;
    EXPECT_EQ(plan.error().display(), c.error) << c.what;
  }
}

TEST_F(LockedEnvironment, FilesOnDiskAreCheckedAfterDiscovery) {
  const fs::path document = base / "terrain" / "zoqPluginArtifact.json";
  // The added blank leaves the document readable, so discovery succeeds; the digest in the lock no
  // longer fits.
  write_file(document, roots[0].package.artifact_bytes + " ");
  auto found = discover();
  EXPECT_EQ(plan_locked_plugin_environment(found, lock, build).error().display(),
            "target integrity check failed: terrain-linux")
      << "a one-byte difference of the document is caught before trust or modules";
  // Terrain is first in the lock, so its fault must be undone or it would hide the ones tried on
  // noise below.
  write_file(document, roots[0].package.artifact_bytes);

  std::string longer = "x";
  for (const auto& f : zoq::testing::default_plugin_payload())
    if (f.path == "bin/libcore.so") longer = f.bytes + "x";
  // Discovery still succeeds with a longer payload file; planning is what compares the files with
  // the inventory.
  write_file(base / "noise" / "bin" / "libcore.so", longer);
  found = discover();
  EXPECT_EQ(plan_locked_plugin_environment(found, lock, build).error().display(),
            "target integrity check failed: bin/libcore.so");
  for (const auto& f : zoq::testing::default_plugin_payload())
    if (f.path == "bin/libcore.so") write_file(base / "noise" / "bin" / "libcore.so", f.bytes);

  fs::rename(base / "noise" / "Content", base / "noise" / "RealContent");
  // The same files stay readable through the link, so the refusal is about the type of the path
  // and not its content.
  fs::create_directory_symlink(base / "noise" / "RealContent", base / "noise" / "Content");
  found = discover();
  const auto linked = plan_locked_plugin_environment(found, lock, build);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().display(),
            "invalid distribution metadata: unexpected local plugin path type: " + (base / "noise" / "Content").native());
}

}  // namespace
}  // namespace zoq::distribution
