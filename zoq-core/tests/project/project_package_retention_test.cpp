/*
 * Checks what inspect_registered_project_packages reports as still in use: digests named by locks,
 * requirements without a current lock, and store objects named by prepared environment indexes.
 * The fixture's add() writes a project to disk and also appends its record to registered, which
 * the tests pass to the inspection together with the data directory. write_index() places indexes
 * below environments(), where the position of a file decides whether it counts. One unreadable
 * project or index fails the whole inspection instead of giving a partial answer.
 */
#include "zoq/core/project/project_package_retention.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "zoq/core/project/environment_index_file.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/distribution/plugin_environment/explicit_plugin_artifacts.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::project {
namespace {

namespace fs = std::filesystem;
namespace dist = distribution;

constexpr std::string_view kLocked = "1a6f3c1e-1d2b-4c5d-8e9f-0a1b2c3d4e5f";
constexpr std::string_view kUnlocked = "2a6f3c1e-1d2b-4c5d-8e9f-0a1b2c3d4e5f";
// Never put into registered, so its indexes stand for a project that has since been removed.
constexpr std::string_view kGone = "3a6f3c1e-1d2b-4c5d-8e9f-0a1b2c3d4e5f";

// A 64-character run and a UUID that both end in the same character, so object_name('b') and
// object_name('c') are easy to tell apart in a failed set comparison.
std::string object_name(char c) { return std::string(64, c) + "-00000000-0000-4000-8000-00000000000" + c; }

// The paths are built from tmp, so tmp has to remain the first member.
struct Retention : ::testing::Test {
  zoq::testing::TempDir tmp;
  fs::path data = tmp / "data";
  fs::path objects = tmp / "data" / "package-store" / "objects";
  dist::BuildManifest build = zoq::testing::valid_build_manifest();
  std::vector<dist::VerifiedPluginPackage> catalog{
      zoq::testing::make_plugin_package(zoq::testing::valid_plugin_manifest("org.zoq.terrain"), std::string(64, 'a'))};
  std::vector<storage::ProjectRecord> registered;

  // Passing nullopt makes a project that declares no requirements. The record gets the same id as
  // the manifest, and the last test breaks that match on purpose.
  zoq::testing::PackageProject add(std::string_view id, std::optional<std::string> requirements) {
    auto p = zoq::testing::write_package_project(tmp / std::string(id), id, std::move(requirements));
    registered.push_back({std::string(id), p.manifest.native(), "P", "1.2.3", {}, false, {}});
    return p;
  }
  void write_index(const fs::path& path, std::vector<std::string> roots) {
    dist::PluginEnvironmentIndex index;
    index.schema_version = 1;
    for (auto& root : roots) index.roots.emplace_back(std::move(root));
    ASSERT_TRUE(write_plugin_environment_index(index, path));
  }
  fs::path environments() const { return data / "plugin-environments"; }
};

TEST_F(Retention, LocksRequirementsAndIndexesEachProtectTheirOwn) {
  const std::string requirements = zoq::testing::requirements_bytes(zoq::testing::requirements_of({"org.zoq.terrain"}));
  const auto locked = add(kLocked, requirements);
  const std::string lock = zoq::testing::write_resolved_lock(locked, catalog, build);
  add(kUnlocked, requirements);
  add("4a6f3c1e-1d2b-4c5d-8e9f-0a1b2c3d4e5f", std::nullopt);  // declares nothing

  // The index path depends on the manifest and on the lock text, so both are needed to place an
  // index where the inspection looks for it.
  const auto manifest = *read_project_manifest(locked.manifest);
  // Only the index of the current lock counts among the locked project's.
  write_index(prepared_environment_index_path(data, manifest, lock), {(objects / object_name('b')).native()});
  // One extra line feed makes a different lock text and so a different index path. Object c is
  // therefore absent from the expected set.
  write_index(prepared_environment_index_path(data, manifest, lock + "\n"), {(objects / object_name('c')).native()});
  // Every index of a project without a lock, and of one no longer
  // registered, and every explicit index count; roots outside "objects" add
  // nothing.
  write_index(environments() / kUnlocked / "old.json", {(objects / object_name('d')).native()});
  write_index(environments() / kGone / "x.json", {(objects / object_name('e')).native()});
  // An explicit index is a file directly in the environments directory, not inside a project's own
  // folder. Its second root lies outside the store, so g is not expected either.
  write_index(environments() / (std::string(kGone) + ".json"),
              {(objects / object_name('f')).native(), "/home/user/Plugins/" + object_name('g')});
  // Would fail the inspection if it were parsed, so files without the .json ending must be passed
  // over.
  zoq::testing::write_file(environments() / kUnlocked / "notes.txt", "not an index");

  auto retention = inspect_registered_project_packages(data, registered);
  ASSERT_TRUE(retention) << retention.error().display();
  EXPECT_EQ(retention->locked_digests, std::set{catalog[0].artifact_target.sha256});
  // This is kUnlocked alone: the first project has a current lock and the third declares nothing.
  ASSERT_EQ(retention->unlocked_requirements.size(), 1u);
  EXPECT_EQ(retention->prepared_objects,
            (std::set{object_name('b'), object_name('d'), object_name('e'), object_name('f')}));

  // A stale lock still names its digests, and its requirements count too.
  zoq::testing::write_file(locked.requirements(), requirements + " ");
  retention = inspect_registered_project_packages(data, registered);
  ASSERT_TRUE(retention) << retention.error().display();
  EXPECT_EQ(retention->locked_digests.size(), 1u);
  EXPECT_EQ(retention->unlocked_requirements.size(), 2u);
}

// The environments directory is never created here, and its absence counts as empty, not as an
// error.
TEST_F(Retention, WithoutEnvironmentsNothingIsPrepared) {
  add(kUnlocked, zoq::testing::requirements_bytes(zoq::testing::requirements_of({"org.zoq.terrain"})));
  auto retention = inspect_registered_project_packages(data, registered);
  ASSERT_TRUE(retention) << retention.error().display();
  EXPECT_TRUE(retention->prepared_objects.empty());
  EXPECT_EQ(retention->unlocked_requirements.size(), 1u);
}

// Many environment directories, listed at once: every index is found, and
// of several broken ones the first in listing order is the one reported.
TEST_F(Retention, IndexesOfManyEnvironmentsAreAllReadAndTheFirstBrokenInListingOrderIsReported) {
  for (int i = 0; i < 100; ++i) {
    // The number makes the names distinct. Equal names would collapse in the set and hide an index
    // that was not read.
    const std::string name = object_name('a') + std::to_string(i);
    write_index(environments() / fmt::format("{:03}", i) / "index.json", {(objects / name).native()});
  }
  auto sound = inspect_registered_project_packages(data, registered);
  ASSERT_TRUE(sound) << sound.error().display();
  EXPECT_EQ(sound->prepared_objects.size(), 100u);

  // Each broken index fails at its own line.
  std::vector<std::string> listed;
  // Directory order is unspecified, so it is recorded instead of assumed. Rewriting files inside
  // the subdirectories later adds or removes no entry at this level.
  for (const auto& entry : fs::directory_iterator(environments())) listed.push_back(entry.path().filename().string());
  const auto broken = [](int line) { return std::string(static_cast<std::size_t>(line), '\n') + "{"; };
  for (int i = 10; i < 100; i += 10) zoq::testing::write_file(environments() / fmt::format("{:03}", i) / "index.json", broken(i));
  std::string first;
  for (const std::string& name : listed) {
    // std::stoi reads base 10 despite the leading zeros, so "010" is 10. Directory 000 is left out
    // because the loop above starts at 10 and keeps its index sound.
    if (std::stoi(name) % 10 == 0 && name != "000") {
      first = name;
      break;
    }
  }
  // Parsing the same text directly gives the expected message without spelling it out here.
  const auto expected = dist::parse_plugin_environment_index(broken(std::stoi(first)));
  ASSERT_FALSE(expected);
  auto failed = inspect_registered_project_packages(data, registered);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), expected.error().display()) << "first broken in listing order: " << first;
}

TEST_F(Retention, AnyUnreadableProjectOrIndexFailsTheWholeInspection) {
  const auto project = add(kLocked, std::nullopt);
  // The record now claims another id than the manifest it points to.
  registered.back().id = std::string(kUnlocked);
  auto changed = inspect_registered_project_packages(data, registered);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(), "registered project identity changed during package maintenance");

  // Restored so that the next failure comes from the index alone. That index belongs to an
  // unregistered project and still fails the call.
  registered.back().id = std::string(kLocked);
  zoq::testing::write_file(environments() / (std::string(kGone) + ".json"), "{\"schema_version\":2}");
  EXPECT_FALSE(inspect_registered_project_packages(data, registered));

  // The bad index is still in place, yet the error names the project, so a project's failure takes
  // precedence over an index's.
  fs::remove(project.manifest);
  auto missing = inspect_registered_project_packages(data, registered);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("cannot inspect registered project " + std::string(kLocked) + ": "))
      << missing.error().display();
}

}  // namespace
}  // namespace zoq::core::project
