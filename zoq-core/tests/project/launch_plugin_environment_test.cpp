/*
 * Checks that a launch gets the prepared plugin index only while the project's lock, the installed
 * store objects and the engine build still agree with it. The fixture writes a project whose two
 * plugins lie in the store and whose index is already prepared, and resolve() runs the launch
 * check on the current files. One test accepts that state, a table then changes it in one way per
 * row, and the last test edits the lock so that no store packages apply to the build.
 */
#include "zoq/core/project/launch_plugin_environment.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/store_plugin_project.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::project {
namespace {

namespace dist = distribution;
namespace fs = std::filesystem;
using testing::write_file;

constexpr const char* kProjectId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class ManagedLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp also runs by hand between table rows. Clearing the trees first keeps a removed object
    // or an edited lock from reaching the next row.
    for (const fs::path& dir : {data, bin, base / "Game"}) fs::remove_all(dir);
    prepared = testing::write_store_plugin_project(base / "Game", kProjectId, data, {"org.zoq.terrain", "org.zoq.noise"});
    testing::write_build_directory(bin, testing::valid_build_manifest());
  }

  std::expected<fs::path, DistributionError> resolve() {
    // The manifest is read again on each call, so the check works on the files as the test has
    // just left them.
    return resolve_launch_plugin_environment(data, *read_project_manifest(prepared.project.manifest), bin);
  }
  void rewrite_lock(const std::function<void(dist::PluginLock&)>& change) {
    // Starts from the lock bytes kept in the fixture, not from the file on disk, so an edit made
    // there earlier is not carried along. Writing goes through the lock's own JSON writer, so the
    // file keeps a regular layout.
    dist::PluginLock lock = *dist::parse_plugin_lock(prepared.project.lock_bytes);
    change(lock);
    write_file(lock_path(), *dist::write_plugin_lock_json(lock));
  }
  fs::path lock_path() { return base / "Game" / "RuntimeConfigs" / "Req.json.lock"; }

  testing::TempDir tmp;
  fs::path base = fs::canonical(tmp.path());
  fs::path data = base / "data";
  fs::path bin = base / "bin";
  testing::StorePluginProject prepared;
};

TEST_F(ManagedLaunch, PreparedIndexOfTheVerifiedStoreObjectsIsHandedOver) {
  const auto index = resolve();
  ASSERT_TRUE(index) << index.error().display();
  EXPECT_EQ(*index, prepared.index);
}

TEST_F(ManagedLaunch, EachDifferenceFromThePreparedStateRefusesTheLaunch) {
  const std::string invalid = "invalid distribution metadata: ";
  const std::string restore = invalid + "restore the locked packages for this project before launch";
  const std::string differs = invalid + "prepared environment differs from the installed package roots; restore it again";
  // Replaces the prepared index with one that lists the given directories in the given order,
  // which is how the rows below vary order and count.
  const auto roots = [&](std::vector<fs::path> list) {
    std::vector<std::string> texts;
    for (const auto& p : list) texts.push_back(p.native());
    testing::write_environment_index(prepared.index, texts);
  };
  // Each row spoils the fresh state in its own way and names the exact error. The comparison is
  // strict: one newline added to the lock already demands a restore, and the same two roots in
  // swapped order count as different.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string error;
  } cases[] = {
      {"no prepared index", [&] { fs::remove(prepared.index); }, restore},
      {"a directory in its place", [&] { fs::remove(prepared.index), fs::create_directories(prepared.index); }, restore},
      {"lock layout edited", [&] { write_file(lock_path(), prepared.project.lock_bytes + "\n"); }, restore},
      {"roots reordered", [&] { roots({prepared.objects[1], prepared.objects[0]}); }, differs},
      {"one root missing", [&] { roots({prepared.objects[0]}); }, differs},
      {"one root extra", [&] { roots({prepared.objects[0], prepared.objects[1], base}); }, differs},
      {"object removed from the store", [&] { fs::remove_all(prepared.objects[1]); },
       invalid + "package noise-linux is not present in the verified store"},
      {"no resolution for the build",
       [&] { testing::write_build_directory(bin, [] { auto b = testing::valid_build_manifest(); b.abi.id = "linux-x86_64-clang"; return b; }()); },
       invalid + "project lock has no resolution for this Engine installation"},
      {"stale lock with no build at all", [&] {
         // Both the requirements and the build directory are spoiled here. The expected error is
         // the stale lock, so that check must be reported ahead of anything about the build.
         write_file(base / "Game" / "RuntimeConfigs" / "Req.json", prepared.project.requirements_bytes + " ");
         fs::remove_all(bin);
       }, invalid + "stale plugin lockfile"},
  };
  for (const Case& c : cases) {
    SetUp();
    c.change();
    const auto index = resolve();
    ASSERT_FALSE(index) << c.what;
    EXPECT_EQ(index.error().display(), c.error) << c.what;
  }
}

TEST_F(ManagedLaunch, TheResolutionForTheBuildDecidesManagedOrExplicit) {
  // Only the second resolution fits the build, and it has no artifacts: the
  // project needs its explicit index.
  rewrite_lock([](dist::PluginLock& lock) {
    // The copy must be taken before the next line renames the engine build. It keeps the build
    // name that fits, while the original, which still has its artifacts, moves to zoq-0.9.0 and no
    // longer applies.
    dist::PluginResolution empty = lock.resolutions[0];
    lock.resolutions[0].native.engine_build = "zoq-0.9.0";
    empty.plugins.clear();
    empty.artifacts.clear();
    lock.resolutions.push_back(empty);
  });
  const auto index = resolve();
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().display(),
            "invalid distribution metadata: prepare the exact local plugin environment before launch");
}

}  // namespace
}  // namespace zoq::core::project
