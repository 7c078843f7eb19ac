/*
 * Prepares a project's plugin environment from explicitly listed local plugin directories and
 * checks when a launch accepts the result. The fixture builds two plugin roots, a project with
 * requirements and lock, an engine build directory and an environment index.
 * prepare_explicit_environment_task turns these into a recorded index under the data directory,
 * and resolve_launch_plugin_environment later looks for that record and checks the directories
 * again. The tests then disturb single inputs and look at the error text and at what stayed on
 * disk.
 */
#include "zoq/core/project/explicit_environment.hpp"

#include <gtest/gtest.h>

#include "zoq/core/project/launch_plugin_environment.hpp"
#include "zoq/testing/local_plugin_root.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::project {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr const char* kProjectId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class ExplicitEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The project's lock is made from this list, so terrain comes before noise in it, and the
    // tests rely on roots[0] being terrain.
    roots = {testing::write_local_plugin_root(base / "plugins" / "terrain", "org.zoq.terrain"),
             testing::write_local_plugin_root(base / "plugins" / "noise", "org.zoq.noise")};
    project = testing::write_plugin_project(base / "Game", kProjectId, "RuntimeConfigs/Req.json", roots);
    testing::write_build_directory(bin, testing::valid_build_manifest());
    // Identifier order differs from the lock's order on purpose.
    testing::write_environment_index(environment, {"noise", "terrain"});
  }

  // Reads the file anew on each call, so a test that rewrites the manifest gets the new content.
  // The file must be valid at that point, because the result is dereferenced directly.
  ProjectManifest manifest() { return *read_project_manifest(project.manifest); }
  ExplicitEnvironmentRequest request() { return {project.manifest, kProjectId, bin, data, environment, {}, true}; }
  fs::path index_path() { return data / "plugin-environments" / (std::string(kProjectId) + ".json"); }

  testing::TempDir tmp;
  // Members are initialised in declaration order: tmp must come before base, and base before the
  // paths built from it.
  fs::path base = fs::canonical(tmp.path());
  fs::path bin = base / "build" / "bin";
  fs::path data = base / "data";
  fs::path environment = base / "plugins" / "index.json";
  std::vector<testing::LocalPluginRoot> roots;
  testing::PluginProject project;
};

TEST_F(ExplicitEnvironmentTest, RefreshRecordsTheSelectedRootsInLockOrder) {
  const auto prepared = prepare_explicit_environment_task(request());
  ASSERT_TRUE(prepared) << prepared.error().display();
  EXPECT_EQ(prepared->project, kProjectId);
  EXPECT_EQ(prepared->engine_build, "zoq-1.2.3");
  // The environment index lists noise first, so this order can only come from the lock.
  EXPECT_EQ(prepared->artifacts, (std::vector<std::string>{"terrain-linux", "noise-linux"}));
  EXPECT_EQ(prepared->index, index_path());
  EXPECT_EQ(read_file(index_path()), "{\n  \"schema_version\": 1,\n  \"kind\": \"plugin-environment\",\n  \"roots\": [\n"
                                     "    \"" + roots[0].directory.native() + "\",\n    \"" +
                                         roots[1].directory.native() + "\"\n  ]\n}\n");

  // The launch check re-verifies the recorded directories every time.
  auto launch = resolve_launch_plugin_environment(data, manifest(), bin);
  ASSERT_TRUE(launch) << launch.error().display();
  EXPECT_EQ(*launch, index_path());
  // Only a file inside a plugin root changes here, while the recorded index stays as it was. The
  // refusal that follows therefore depends on the directory's content, not on the record.
  write_file(roots[1].directory / "bin" / "libcore.so", "changed after preparation");
  launch = resolve_launch_plugin_environment(data, manifest(), bin);
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error().display(), "target integrity check failed: bin/libcore.so");
}

TEST_F(ExplicitEnvironmentTest, CheckOnlyWritesNothingAndLaunchNeedsTheRecord) {
  auto check = request();
  // With writing off, the task still succeeds on good input but returns no index path, so the
  // launch below finds nothing prepared.
  check.write = false;
  const auto checked = prepare_explicit_environment_task(check);
  ASSERT_TRUE(checked) << checked.error().display();
  EXPECT_EQ(checked->index, std::nullopt);
  EXPECT_FALSE(fs::exists(data / "plugin-environments"));
  const auto launch = resolve_launch_plugin_environment(data, manifest(), bin);
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error().display(),
            "invalid distribution metadata: prepare the exact local plugin environment before launch");
}

TEST_F(ExplicitEnvironmentTest, FailuresLeaveThePreviousIndex) {
  ASSERT_TRUE(prepare_explicit_environment_task(request()));
  const std::string recorded = read_file(index_path());

  // One added space changes the requirements bytes, which is enough to make the lock stale.
  write_file(base / "Game" / "RuntimeConfigs" / "Req.json", project.requirements_bytes + " ");
  auto stale = prepare_explicit_environment_task(request());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().display(), "invalid distribution metadata: stale plugin lockfile");
  // The original bytes go back first, so that the next failure comes from the missing directory
  // and not from the stale lock.
  write_file(base / "Game" / "RuntimeConfigs" / "Req.json", project.requirements_bytes);

  fs::remove_all(roots[0].directory);
  auto missing = prepare_explicit_environment_task(request());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("distribution I/O: ")) << missing.error().display();
  // Comparing the content, not just the existence, also catches a failed run that rewrote or
  // emptied the record.
  EXPECT_EQ(read_file(index_path()), recorded);
}

TEST_F(ExplicitEnvironmentTest, IdentityAndLockAreCheckedAroundTheOperation) {
  auto other = request();
  other.expected_project_id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  {
    // Refused before the lock: a held lock would otherwise be reported.
    testing::LockHolder held(data / "plugin-environments" / kProjectId / "prepare.lock", true);
    const auto changed = prepare_explicit_environment_task(other);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().display(), "Manifest UUID changed");
    // The right project id passes the identity check and so reaches the lock, which is held until
    // this block ends.
    const auto busy = prepare_explicit_environment_task(request());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().display(),
              "invalid distribution metadata: project package operation is already running: Resource temporarily "
              "unavailable (os error 11)");
  }

  // The new manifest keeps the project id but declares no requirements, so the identity check
  // passes and the run fails at the missing declaration.
  write_file(project.manifest, testing::project_manifest_text(kProjectId, "Game"));
  const auto undeclared = prepare_explicit_environment_task(request());
  ASSERT_FALSE(undeclared);
  EXPECT_EQ(undeclared.error().display(),
            "invalid distribution metadata: project does not declare portable plugin requirements");
  // The lock taken for the refresh was released with the failure.
  EXPECT_TRUE(lock_project_package_operation(data, manifest()));
}

}  // namespace
}  // namespace zoq::core::project
