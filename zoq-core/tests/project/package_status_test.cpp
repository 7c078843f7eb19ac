/*
 * Checks how the state of a project's plugin packages is derived from its manifest, its
 * requirements file, its lock and the engine build it is to run with. Each fixture test writes a
 * small project under a temporary directory, reads its manifest back and asks for a status, often
 * several times while changing one file between the calls. The order of those changes matters,
 * because each expected state shows which check wins when more than one could apply. The last test
 * fixes the JSON form of a status.
 */
#include "zoq/core/project/package_status.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "zoq/testing/package_project.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::project {
namespace {

namespace fs = std::filesystem;
namespace dist = distribution;
using zoq::testing::write_file;

constexpr std::string_view kId = "6f1c0c58-3d55-4f7e-9b43-2b0a8c1e5d11";

// Members are initialised in declaration order, so `tmp` has to come before `data` and `bin`,
// which are built from it. Nothing is written into `bin` here: a test that needs a build there
// calls write_build_directory itself, and some tests depend on its absence.
struct StatusFixture : ::testing::Test {
  zoq::testing::TempDir tmp;
  fs::path data = tmp / "data";
  fs::path bin = tmp / "engine" / "bin";
  dist::BuildManifest build = zoq::testing::valid_build_manifest();
  // The single package that the lock in LockStatesInTheirOrder is resolved from. Its id matches
  // the requirement that test declares.
  std::vector<dist::VerifiedPluginPackage> catalog{
      zoq::testing::make_plugin_package(zoq::testing::valid_plugin_manifest("org.zoq.terrain"), std::string(64, 'a'))};

  ProjectManifest manifest_of(const zoq::testing::PackageProject& project) {
    auto manifest = read_project_manifest(project.manifest);
    EXPECT_TRUE(manifest) << manifest.error().display();
    return *manifest;
  }
  // Asks with an engine directory and installation id 7. With `source` left empty the engine
  // version has to come from the build manifest in `bin`. A failed call is recorded as a test
  // failure and a default status returned, so the caller's remaining expectations still run.
  ProjectPackageStatus status_of(const ProjectManifest& manifest, std::optional<std::string> source = std::nullopt) {
    auto status = project_package_status(data, manifest, bin, std::move(source), 7);
    EXPECT_TRUE(status) << status.error().display();
    return status ? *status : ProjectPackageStatus{};
  }
};

TEST_F(StatusFixture, LegacyFilesAskForMigrationOnlyWithoutPortableRequirements) {
  const auto legacy = zoq::testing::write_package_project(tmp / "legacy", kId);
  write_file(legacy.directory / "Editor" / "PluginSelection.ddl", "PluginState {}");
  // No engine directory, source version or installation is given, yet the answer is
  // migration_required and not engine_unavailable: the legacy check comes before the engine is
  // looked at.
  auto status = project_package_status(data, manifest_of(legacy), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, PackageState::migration_required);
  EXPECT_EQ(status->detail, "Migrate the project's legacy selection to portable plugin requirements.");

  const auto portable = zoq::testing::write_package_project(
      tmp / "portable", kId, zoq::testing::requirements_bytes(zoq::testing::requirements_of({})));
  // A legacy file beside portable requirements is ignored. The requirements are empty, so neither
  // a lock nor a build manifest is needed for the ready state.
  write_file(portable.directory / "RuntimeConfigs" / "Plugins.ddl", "Plugin {}");
  EXPECT_EQ(status_of(manifest_of(portable), "1.2.3").state, PackageState::ready);
}

TEST_F(StatusFixture, WithoutRequirementsAKnownSourceVersionDecidesWithoutTheBuildManifest) {
  const auto manifest = manifest_of(zoq::testing::write_package_project(tmp / "p", kId));
  // No zoqBuildManifest.json in `bin`: a known source version never needs it.
  EXPECT_EQ(status_of(manifest, "1.2.3").state, PackageState::ready);
  // With no source version the build manifest must be read, and it does not exist. The read error
  // becomes the detail of an engine_unavailable status; the call itself still succeeds, as
  // status_of checks.
  const auto unknown = status_of(manifest);
  EXPECT_EQ(unknown.state, PackageState::engine_unavailable);
  EXPECT_EQ(unknown.detail, "distribution I/O: No such file or directory (os error 2)");
}

// The build must share the project's major version and be no older than it. For a project at
// 1,4,2, build 1.5.0 passes, 1.4.1 is too old and 2.0.0 has another major version. The two-part
// "1.4" is refused as well.
TEST_F(StatusFixture, VersionRuleTable) {
  struct Case {
    std::string_view project;
    std::string_view build;
    bool compatible;
  };
  for (const Case& c : std::vector<Case>{{"1,4,2", "1.4.1", false},
                                         {"1,4,2", "1.5.0", true},
                                         {"1,4,2", "1.4.2", true},
                                         {"1,4,2", "2.0.0", false},
                                         {"1,4,2", "1.4", false}}) {
    // Each round writes its project into the same directory, so the manifest must be read again
    // before the status is asked for.
    const auto manifest = manifest_of(zoq::testing::write_package_project(tmp / "v", kId, std::nullopt, c.project));
    const auto status = status_of(manifest, std::string(c.build));
    EXPECT_EQ(status.state, c.compatible ? PackageState::ready : PackageState::incompatible_engine) << c.build;
    if (!c.compatible) {
      // The project's version is written with commas in the manifest but shown with dots in the
      // message, while the build's text appears as it was given.
      EXPECT_EQ(status.detail, fmt::format("Project requires ZOQ 1.4.2 and this build provides ZOQ {}.", c.build));
    }
  }
}

TEST_F(StatusFixture, EngineAvailabilityAndTheInstallationsDiagnostic) {
  const auto manifest = manifest_of(zoq::testing::write_package_project(tmp / "p", kId));
  // With no engine at all there is nothing to explain, so both detail and installation id stay
  // empty. That sets this case apart from a registered engine that does not work.
  auto none = project_dependency_status_task(data, manifest, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->state, PackageState::engine_unavailable);
  EXPECT_EQ(none->detail, std::nullopt);
  EXPECT_EQ(none->installation_id, std::nullopt);

  engine::RegisteredEngine broken;
  broken.id = 4;
  // The diagnostic of a registered engine is passed on unchanged as the detail, together with the
  // engine's id, so the user can tell which installation is at fault.
  broken.diagnostic = "No ZOQ builds found.";
  auto failed = project_dependency_status_task(data, manifest, broken);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->state, PackageState::engine_unavailable);
  EXPECT_EQ(failed->detail, "No ZOQ builds found.");
  EXPECT_EQ(failed->installation_id, 4);
}

// Walks one project through its states by changing one input at a time. The steps build on each
// other: the lock written for `build` is still in place when the build directory and then the
// requirements change.
TEST_F(StatusFixture, LockStatesInTheirOrder) {
  zoq::testing::write_build_directory(bin, build);
  const std::string requirements = zoq::testing::requirements_bytes(zoq::testing::requirements_of({"org.zoq.terrain"}));

  // A version mismatch comes before the missing lock.
  const auto old_engine = zoq::testing::write_package_project(tmp / "old", kId, requirements, "1,3,0");
  EXPECT_EQ(status_of(manifest_of(old_engine)).state, PackageState::incompatible_engine);

  const auto project = zoq::testing::write_package_project(tmp / "p", kId, requirements);
  const auto manifest = manifest_of(project);
  EXPECT_EQ(status_of(manifest).state, PackageState::lock_required);
  // The requirements are reported even while the lock is missing, so a caller can show what is
  // asked for before anything is resolved.
  EXPECT_EQ(status_of(manifest).requirements.size(), 1u);

  // The lock now matches the requirements and the build, but the package itself was never put into
  // a store under `data`. The status therefore lists what to restore, and has no index because
  // none was prepared.
  zoq::testing::write_resolved_lock(project, catalog, build);
  const auto restore = status_of(manifest);
  EXPECT_EQ(restore.state, PackageState::restore_required);
  EXPECT_EQ(restore.resolved.size(), 1u);
  EXPECT_EQ(restore.artifacts.size(), 1u);
  EXPECT_EQ(restore.index, std::nullopt);

  auto other_build = build;
  // Only the build id changes, not the version. The incompatible_engine state below thus comes
  // from the lock having no resolution for this build, not from the version rule.
  other_build.build_id = "zoq-1.2.3-other";
  zoq::testing::write_build_directory(bin, other_build);
  const auto no_resolution = status_of(manifest);
  EXPECT_EQ(no_resolution.state, PackageState::incompatible_engine);
  EXPECT_EQ(no_resolution.detail,
            "invalid distribution metadata: project lock has no resolution for this Engine installation");
  EXPECT_TRUE(no_resolution.resolved.empty());

  // One trailing space leaves the JSON meaning the same but changes the bytes, and that is enough
  // to make the lock stale. The build directory still holds the other build, so this also shows
  // that staleness is checked before the missing resolution.
  write_file(project.requirements(), requirements + " ");
  const auto stale = status_of(manifest);
  EXPECT_EQ(stale.state, PackageState::stale_lock);
  EXPECT_EQ(stale.detail, "invalid distribution metadata: stale plugin lockfile");
}

// The build manifest is present and no lock was written. An empty requirements list goes straight
// to ready, where the same project with one plugin would report lock_required.
TEST_F(StatusFixture, EmptyRequirementsNeverNeedALock) {
  zoq::testing::write_build_directory(bin, build);
  const auto project = zoq::testing::write_package_project(
      tmp / "p", kId, zoq::testing::requirements_bytes(zoq::testing::requirements_of({})));
  EXPECT_EQ(status_of(manifest_of(project)).state, PackageState::ready);
}

TEST_F(StatusFixture, UnreadableRequirementsOrLockFailTheCall) {
  zoq::testing::write_build_directory(bin, build);
  const auto project = zoq::testing::write_package_project(
      tmp / "p", kId, zoq::testing::requirements_bytes(zoq::testing::requirements_of({"org.zoq.terrain"})));
  const auto manifest = manifest_of(project);
  // A missing lock is an ordinary state, but one that cannot be parsed is an error of the whole
  // call.
  write_file(project.lock(), "{");
  EXPECT_FALSE(project_package_status(data, manifest, bin, std::nullopt, 1));
  // The broken lock goes first, so that the next failure can only come from the missing
  // requirements file, which the manifest still names.
  fs::remove(project.lock());
  fs::remove(project.requirements());
  auto missing = project_package_status(data, manifest, bin, std::nullopt, 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<dist::DistributionError>(missing.error().value()));
}

// The text is compared whole, so key order counts. Empty optionals are written as null and empty
// lists as [], and no key is left out.
TEST(ProjectPackageStatusJson, KeysInOrder) {
  ProjectPackageStatus status;
  status.state = PackageState::restore_required;
  status.detail = "x";
  EXPECT_EQ(*project_package_status_to_json(status),
            R"({"installation_id":null,"state":"restore_required","detail":"x","requirements":[],"resolved":[],)"
            R"("artifacts":[],"index":null})");
  status.installation_id = 3;
  status.detail.reset();
  status.index = "/d/i.json";
  EXPECT_EQ(*project_package_status_to_json(status),
            R"({"installation_id":3,"state":"restore_required","detail":null,"requirements":[],"resolved":[],)"
            R"("artifacts":[],"index":"/d/i.json"})");
}

}  // namespace
}  // namespace zoq::core::project
