// Requirement changes in two phases over a repository signed by the TUF peer.
#include "zoq/core/project/dependency_change.hpp"

#include "package_repository_fixture.hpp"
#include "zoq/core/project/project_manifest.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/store/package_digest.hpp"

namespace zoq::core::project {
namespace {

namespace fs = std::filesystem;
namespace dist = distribution;
using zoq::testing::read_file;
using zoq::testing::write_file;

// Builds a range with a lower bound and no upper one. The parse result is dereferenced unchecked,
// so callers must pass a valid version.
dist::VersionRange from(std::string_view version) {
  dist::VersionRange range;
  range.min_inclusive = *dist::parse_plugin_version(version);
  return range;
}

// Takes a snapshot of relative names, sorted by the set so that two can be compared directly. A
// missing directory gives the same empty set as an empty one, and changed file contents do not
// show.
std::set<std::string> files_below(const fs::path& directory) {
  std::set<std::string> names;
  if (!fs::exists(directory)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    names.insert(fs::relative(entry.path(), directory).native());
  return names;
}

// Fixture for changes made in two calls: without an approval the call returns a plan and its
// digest, and with that digest it commits.
class DependencyChanges : public PackageRepositoryFixture {
 protected:
  // The hook lets a test alter the project in the middle of an approved call.
  std::expected<DependencyPlan, ProjectError> change(const zoq::testing::PackageProject& project,
                                                     const DependencyChange& edit,
                                                     std::optional<std::string> approval = std::nullopt,
                                                     const StagedCommitHook& hook = {}) {
    return apply_project_dependency_change(paths, {project.id, project.manifest}, bin, repository(), edit,
                                           approval, hook);
  }
};

TEST_F(DependencyChanges, PlanThenApproveCommitsANewPairUnderAFreshName) {
  const auto project = make_project({"org.zoq.water"});
  // The project starts with a resolved pair, so the plan has a previous state to report and the
  // commit has old files to leave alone.
  zoq::testing::write_resolved_lock(project, packages(), build);
  const auto before = files_below(project.directory);
  const std::string manifest = read_file(project.manifest);
  const SetRequirement add{"org.zoq.terrain", from("1.0.0")};

  auto first = change(project, add);
  ASSERT_TRUE(first) << first.error().display();
  auto again = change(project, add);
  ASSERT_TRUE(again);
  // Equal inputs must give an equal digest, since the approving call works the plan out again and
  // compares.
  EXPECT_EQ(first->approval, again->approval);
  // No index marks a plan that has not been applied; the approved call below sets it.
  EXPECT_EQ(first->index, std::nullopt);
  ASSERT_EQ(first->before.size(), 1u);
  EXPECT_EQ(first->before[0].id, "org.zoq.water");
  ASSERT_EQ(first->requirements.size(), 2u);
  EXPECT_EQ(first->requirements[1].plugin, "org.zoq.terrain");
  EXPECT_EQ(first->packages.plugins.size(), 2u);
  EXPECT_GT(first->packages.download_bytes, 0u);
  EXPECT_EQ(files_below(project.directory), before) << "planning writes nothing";

  // Has the length of a SHA-256 in hex but is not the plan's digest, so it is refused as stale
  // before anything is written.
  auto stale = change(project, add, std::string(64, '0'));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().display(), "The project or signed resolution changed. Review the dependency plan again.");
  EXPECT_EQ(files_below(project.directory), before);

  auto applied = change(project, add, first->approval);
  ASSERT_TRUE(applied) << applied.error().display();
  ASSERT_TRUE(applied->index);
  EXPECT_TRUE(fs::exists(*applied->index));
  const auto manifest_now = read_project_manifest(project.manifest);
  ASSERT_TRUE(manifest_now);
  const std::string reference = *manifest_now->plugin_requirements;
  EXPECT_TRUE(reference.starts_with("RuntimeConfigs/PluginRequirements-")) << reference;
  // The fixed parts have 39 characters, so with 36 for the fresh name the reference has 75.
  EXPECT_EQ(reference.size(), std::string("RuntimeConfigs/PluginRequirements-.json").size() + 36);
  const std::string requirements = read_file(project.directory / reference);
  EXPECT_EQ(requirements.back(), '}') << "no final line feed";
  // The lock's name is the whole requirements name plus a suffix, so it ends in .json.lock.
  const auto lock = dist::parse_plugin_lock(read_file(project.directory / (reference + ".lock")));
  ASSERT_TRUE(lock);
  // Freshness is checked against the exact text of the requirements file, so reformatting that
  // file alone could make the lock stale.
  EXPECT_TRUE(dist::check_plugin_lock_fresh(*lock, requirements));
  EXPECT_TRUE(fs::exists(project.requirements())) << "the old pair stays";
  EXPECT_TRUE(fs::exists(project.lock()));
  EXPECT_NE(read_file(project.manifest), manifest);

  // The approval bound the old files: repeating it now is refused.
  EXPECT_FALSE(change(project, add, first->approval));
}

TEST_F(DependencyChanges, AnApprovedChangeRacedByAnEditIsRefusedWritingNothing) {
  const auto project = make_project({"org.zoq.water"});
  const SetRequirement add{"org.zoq.terrain", from("1.0.0")};
  auto plan = change(project, add);
  ASSERT_TRUE(plan) << plan.error().display();
  // A trailing comment is enough: the check must notice changed bytes, not just a changed meaning.
  const std::string edited = read_file(project.manifest) + "// the user's edit\n";
  const auto runtime_configs = files_below(project.directory / "RuntimeConfigs");

  // The approval still matches when the call begins. The hook then edits the manifest, and the
  // message differs from the stale-approval one, which shows that the files are checked again
  // before the commit.
  auto raced = change(project, add, plan->approval, [&] { write_file(project.manifest, edited); });
  ASSERT_FALSE(raced);
  EXPECT_EQ(raced.error().display(), "Project files changed during package preparation.");
  EXPECT_EQ(read_file(project.manifest), edited) << "the editor's manifest stays";
  EXPECT_EQ(files_below(project.directory / "RuntimeConfigs"), runtime_configs) << "no new or temporary files";
  // The snapshot covers RuntimeConfigs, so the project root is searched separately for leftover
  // temporary files.
  for (const auto& entry : fs::directory_iterator(project.directory))
    EXPECT_FALSE(entry.path().filename().native().starts_with(".tmp")) << entry.path();
}

TEST_F(DependencyChanges, AnApprovedChangeRacedByADeletedManifestIsRefusedWritingNothing) {
  const auto project = make_project({"org.zoq.water"});
  const SetRequirement add{"org.zoq.terrain", from("1.0.0")};
  auto plan = change(project, add);
  ASSERT_TRUE(plan) << plan.error().display();
  const auto runtime_configs = files_below(project.directory / "RuntimeConfigs");

  // A manifest that vanished counts as changed, and the commit must not bring it back.
  auto raced = change(project, add, plan->approval, [&] { fs::remove(project.manifest); });
  ASSERT_FALSE(raced);
  EXPECT_EQ(raced.error().display(), "Project files changed during package preparation.");
  EXPECT_FALSE(fs::exists(project.manifest));
  EXPECT_EQ(files_below(project.directory / "RuntimeConfigs"), runtime_configs) << "no new or temporary files";
}

TEST_F(DependencyChanges, FirstRequirementLegacyRefusalAndALinkedRuntimeConfigs) {
  auto bare = zoq::testing::write_package_project(tmp / "Bare", kPackageProjectId);
  ASSERT_TRUE(storage::storage_upsert_project(app->pool, kPackageProjectId, bare.manifest.native(), "B", "1.2.3"));
  // The file's presence is enough to refuse, even when it is empty.
  write_file(bare.directory / "Editor" / "PluginSelection.ddl", "");
  const SetRequirement add{"org.zoq.water", from("1.0.0")};
  // The first round plans and the second passes an approval. Both must give the migration message,
  // so the legacy check comes before the approval is compared.
  for (int phase = 0; phase < 2; ++phase) {
    auto legacy = change(bare, add, phase ? std::optional<std::string>(std::string(64, '0')) : std::nullopt);
    ASSERT_FALSE(legacy);
    EXPECT_EQ(legacy.error().display(), "Migrate the legacy plugin configuration before changing requirements.");
  }
  fs::remove_all(bare.directory / "Editor");

  auto plan = change(bare, add);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_TRUE(plan->before.empty());

  // RuntimeConfigs reached through a link would put the pair elsewhere.
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", bare.directory / "RuntimeConfigs");
  auto linked = change(bare, add, plan->approval);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().display(),
            "Resolve the project's RuntimeConfigs directory before editing its requirements.");
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  // The manifest must not name a pair that was never written.
  EXPECT_FALSE(read_project_manifest(bare.manifest)->plugin_requirements);

  // Removes the link itself, not the directory it points to.
  fs::remove(bare.directory / "RuntimeConfigs");
  // The same approval still works, because the refused attempt changed nothing that it binds.
  auto first = change(bare, add, plan->approval);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(read_project_manifest(bare.manifest)->plugin_requirements);
}

TEST(RequirementChange, EditsOnlyUnscopedEntries) {
  // The entries are optional while newly added ones are required, so a mode lost in an edit would
  // show.
  auto dependency = [](std::string plugin, bool scoped) {
    dist::PluginDependency d{std::move(plugin), from("1.0.0"), dist::DependencyMode::optional, std::nullopt};
    if (scoped) d.scope = dist::PluginScope{std::vector{dist::PluginHost::editor}, std::nullopt};
    return d;
  };
  std::vector<dist::PluginDependency> plugins{dependency("org.a", false), dependency("org.b", true),
                                              dependency("org.c", false)};
  ASSERT_TRUE(apply_requirement_change(plugins, SetRequirement{"org.a", from("2.0.0")}));
  EXPECT_EQ(plugins[0].version, from("2.0.0"));
  EXPECT_EQ(plugins[0].mode, dist::DependencyMode::optional) << "mode and position stay";
  ASSERT_TRUE(apply_requirement_change(plugins, SetRequirement{"org.d", from("1.0.0")}));
  EXPECT_EQ(plugins.back().plugin, "org.d");
  EXPECT_EQ(plugins.back().mode, dist::DependencyMode::required);

  EXPECT_EQ(apply_requirement_change(plugins, SetRequirement{"org.b", from("1.0.0")}).error().display(),
            "Edit platform- or host-scoped requirements in the project manifest.");
  EXPECT_EQ(apply_requirement_change(plugins, RemoveRequirement{"org.b"}).error().display(),
            "Only unscoped direct project requirements can be removed here.");
  dist::VersionRange empty;
  // At least 2.0.0 and below 1.0.0 admits no version, so the range must be refused.
  empty.min_inclusive = *dist::parse_plugin_version("2.0.0");
  empty.max_exclusive = *dist::parse_plugin_version("1.0.0");
  EXPECT_FALSE(apply_requirement_change(plugins, SetRequirement{"org.a", empty}));

  ASSERT_TRUE(apply_requirement_change(plugins, RemoveRequirement{"org.a"}));
  // Four entries after org.d was added, less org.a, leaves three: the refused edits added nothing,
  // and the rest keep their order.
  ASSERT_EQ(plugins.size(), 3u);
  EXPECT_EQ(plugins[0].plugin, "org.b");
  EXPECT_EQ(plugins[1].plugin, "org.c");
}

// Each of the four fields is fed as a presence byte, then an 8-byte little-endian length and the
// bytes; an absent field is a single zero byte. Here that is 10 + 1 + 11 + 9 = 31 bytes.
TEST(ApprovalDigest, FeedsPresenceLengthAndBytes) {
  const std::string manifest = "m";
  // The explicit lengths matter: built from a plain literal, the string would end at the first
  // zero byte.
  const std::string expected_input = std::string("\x01", 1) + std::string("\x01\0\0\0\0\0\0\0", 8) + "m" +
                                     std::string(1, '\0') + std::string("\x01", 1) +
                                     std::string("\x02\0\0\0\0\0\0\0", 8) + "lk" + std::string("\x01", 1) +
                                     std::string("\x00\0\0\0\0\0\0\0", 8);
  EXPECT_EQ(dependency_approval_digest(manifest, std::nullopt, std::string("lk"), ""),
            dist::sha256_hex(expected_input));
  // An empty file and a missing one must not share a digest, nor may the two optional fields be
  // swapped unnoticed.
  EXPECT_NE(dependency_approval_digest(manifest, std::string(), std::nullopt, ""),
            dependency_approval_digest(manifest, std::nullopt, std::string(), ""));
}

TEST(StageProjectFile, NeedsAParentDirectory) {
  // A bare file name has an empty parent path, so there is no directory in which to stage the new
  // file.
  EXPECT_EQ(stage_project_file("zoqProject", "x").error().display(), "Project file has no parent directory.");
}

}  // namespace
}  // namespace zoq::core::project
