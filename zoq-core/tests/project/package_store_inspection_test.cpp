/*
 * Runs the package store inspection against a real store and application database in a temporary
 * directory. Tests place objects, make some of them needed through registered projects, prepared
 * indexes, pins, dependencies or open leases, and then compare the report with what should be
 * kept. With `apply` set they also look at the disk, since removal spans the object, its lease,
 * its inventory record and the trash. Later tests cover limits, links in the tree, leftovers of
 * killed installs and a collection killed half way; the last one fixes the JSON form of the
 * report.
 */
#include "zoq/core/project/package_store_inspection.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "zoq/core/application_state.hpp"
#include "zoq/core/project/environment_index_file.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/store_pin.hpp"
#include "zoq/storage/project_registration_queries.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/testing/kill_harness.hpp"
#include "zoq/testing/open_file_holder.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/store_objects.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::project {
namespace {

namespace fs = std::filesystem;
namespace dist = distribution;
using R = RetentionReason;
using zoq::testing::PlacedObject;
using zoq::testing::place_plugin_object;

constexpr std::string_view kProjectA = "0a6f3c1e-1d2b-4c5d-8e9f-0a1b2c3d4e5f";
constexpr std::string_view kProjectB = "0b6f3c1e-1d2b-4c5d-8e9f-0a1b2c3d4e5f";

// Holds one application data directory with its database and package store. Tests change the store
// on disk directly and then call `inspect`, which reads the project registrations through the same
// database pool.
class StoreInspection : public ::testing::Test {
 protected:
  // The directories must exist before the storage is opened in them. A failed ASSERT here makes
  // GoogleTest skip the test body, so no test runs with an empty `app`.
  void SetUp() override {
    paths = ApplicationPaths::under(tmp / "data", tmp / "config", tmp / "cache");
    ASSERT_TRUE(create_application_directories(paths));
    auto opened = open_application_storage(paths);
    ASSERT_TRUE(opened) << opened.error().display();
    app.emplace(std::move(*opened));
    store = *dist::open_package_store_at_data_dir(paths.data);
  }

  static dist::PluginManifest plugin(std::string id) { return zoq::testing::valid_plugin_manifest(std::move(id)); }
  // An artifact of `manifest` that needs any 1.x of `dependency`'s package.
  static dist::PluginArtifact depending_on(const dist::PluginManifest& manifest, const PlacedObject& dependency) {
    auto artifact = zoq::testing::valid_plugin_artifact(manifest);
    // Only the lower bound is set, and version 1.0.0 itself satisfies it.
    dist::VersionRange any;
    any.min_inclusive = *dist::parse_plugin_version("1.0.0");
    artifact.dependencies.push_back({dependency.package.artifact.package, any});
    return artifact;
  }

  // Writes the project's files and also registers the project in the database. The registration is
  // what brings the project into an inspection; files on disk alone would not be found.
  zoq::testing::PackageProject project(std::string_view id, std::initializer_list<std::string_view> plugins) {
    auto p = zoq::testing::write_package_project(
        tmp / std::string(id), id, zoq::testing::requirements_bytes(zoq::testing::requirements_of(plugins)));
    auto row = storage::storage_upsert_project(app->pool, id, p.manifest.native(), "Packages", "1.2.3");
    EXPECT_TRUE(row) << row.error().display();
    return p;
  }
  // The ASSERT leaves only this helper, so after a failed write the calling test goes on, already
  // marked as failed.
  void write_index(const fs::path& path, const std::vector<fs::path>& roots) {
    dist::PluginEnvironmentIndex index;
    index.schema_version = 1;
    for (const auto& root : roots) index.roots.emplace_back(root.native());
    ASSERT_TRUE(write_plugin_environment_index(index, path));
  }
  ProjectManifest manifest_of(const zoq::testing::PackageProject& p) { return *read_project_manifest(p.manifest); }

  // By default a look at the whole store that changes nothing, with the largest limit that is
  // accepted. A digest narrows the run to the copies of one package.
  std::expected<PackageStoreReport, dist::DistributionError> inspect(std::optional<std::string_view> digest = {},
                                                                     bool apply = false, std::int64_t limit = 256) {
    return inspect_package_store(store, digest, apply, limit, app->pool, paths.data);
  }
  // Returns a pointer into `report`, valid only as long as the report lives, or null when the
  // object is not listed.
  static const PackageObjectReport* find(const PackageStoreReport& report, const PlacedObject& object) {
    for (const auto& o : report.objects)
      if (o.object == object.name) return &o;
    return nullptr;
  }
  // An object missing from the report is recorded as a failure before the empty list is returned.
  // Otherwise it would look the same as an object that nothing keeps.
  static std::vector<R> reasons(const PackageStoreReport& report, const PlacedObject& object) {
    const auto* o = find(report, object);
    EXPECT_TRUE(o) << object.name;
    return o ? o->retained_by : std::vector<R>{};
  }

  // Declared first and so destroyed last: the database in `app` is closed before the directory it
  // lives in is removed.
  zoq::testing::TempDir tmp;
  ApplicationPaths paths;
  std::optional<ApplicationState> app;
  dist::PackageStore store;
  dist::BuildManifest build = zoq::testing::valid_build_manifest();
};

TEST_F(StoreInspection, ArgumentsAreCheckedBeforeAnythingIsInspected) {
  // A stray file named like an object would fail the walk.
  zoq::testing::write_file(store.objects() / (std::string(64, 'a') + "-00000000-0000-4000-8000-000000000001"), "x");
  const std::string upper(64, 'A');
  const std::string short_digest(63, 'a');
  struct Case {
    std::optional<std::string_view> digest;
    std::int64_t limit;
  };
  // The limits 0 and 257 lie just outside the accepted range. The digests are one character too
  // short, or of the right length but in upper case. All four runs ask for `apply`, and each gets
  // the argument message rather than the walk's error.
  for (const Case& c : {Case{{}, 0}, Case{{}, 257}, Case{short_digest, 1}, Case{upper, 1}}) {
    auto report = inspect(c.digest, true, c.limit);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), "expected a package digest and maintenance limit from 1 to 256");
  }
  // With valid arguments the same stray file does stop the run, which shows that the refusals
  // above really came before the walk.
  auto stray = inspect();
  ASSERT_FALSE(stray);
  EXPECT_NE(stray.error().display().find("unexpected local plugin path type"), std::string::npos)
      << stray.error().display();
}

// Gives each kept object exactly one reason, so comparing the whole list of reasons also catches
// an extra one. Four further objects have none, and an apply run must take those four and leave
// the rest.
TEST_F(StoreInspection, EveryKeptObjectSaysWhyAndCollectionTakesOnlyTheRest) {
  // A: a fresh lock over `locked`, its current index naming `prepared`, an
  // older index naming `stale_index`. B: requirements only.
  const PlacedObject locked = place_plugin_object(store, plugin("org.zoq.locked"));
  // The same manifest gives the same digest as `locked`. An object name is the 64-character
  // digest, a dash and a directory suffix, so substr(65) yields the suffix alone. The record
  // written for this copy therefore names the directory of `locked`, which stays the current one.
  const PlacedObject locked_copy = place_plugin_object(store, plugin("org.zoq.locked"), {.record_directory = locked.name.substr(65)});
  const PlacedObject prepared = place_plugin_object(store, plugin("org.zoq.prepared"));
  const PlacedObject stale_index = place_plugin_object(store, plugin("org.zoq.staleindex"));
  const PlacedObject required = place_plugin_object(store, plugin("org.zoq.required"));
  const PlacedObject pinned = place_plugin_object(store, plugin("org.zoq.pinned"));
  const PlacedObject base = place_plugin_object(store, plugin("org.zoq.base"));
  auto user_manifest = plugin("org.zoq.user");
  // Nothing keeps `user`, but it depends on `base`. The same run that removes `user` still keeps
  // `base`, because the reasons are worked out with `user` present.
  const auto user_artifact = depending_on(user_manifest, base);
  const PlacedObject user = place_plugin_object(store, user_manifest, user_artifact);
  // Placed without a lease file. Such an object is kept with a reason of its own and never
  // collected here.
  const PlacedObject legacy = place_plugin_object(store, plugin("org.zoq.legacy"), {.lease = false});
  const PlacedObject hosted = place_plugin_object(store, plugin("org.zoq.hosted"));
  const PlacedObject content = zoq::testing::place_content_object(
      store, zoq::testing::valid_content_package(dist::ContentKind::sample, "org.zoq.demo", "1.0.0"));

  const auto a = project(kProjectA, {"org.zoq.locked"});
  // The returned lock text is needed below, because the path of a prepared index is derived from
  // the bytes of the lock.
  const std::string lock = zoq::testing::write_resolved_lock(a, std::vector{locked.package}, build);
  write_index(prepared_environment_index_path(paths.data, manifest_of(a), lock), {prepared.path});
  // One more space gives another index path, standing for an index prepared from an earlier lock.
  // It belongs to the same project but does not match its present lock, so it keeps nothing.
  write_index(prepared_environment_index_path(paths.data, manifest_of(a), lock + " "), {stale_index.path});
  // This project has no lock, so its requirements alone must hold the package.
  project(kProjectB, {"org.zoq.required"});
  ASSERT_TRUE(dist::store_set_pin(store, pinned.digest, true));
  // Keeps the lease file open as a running host would, which is the only thing that holds
  // `hosted`.
  zoq::testing::OpenFileHolder host(hosted.lease);

  auto report = inspect();
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(reasons(*report, locked), std::vector{R::project_lock});
  EXPECT_EQ(reasons(*report, prepared), std::vector{R::prepared_environment});
  EXPECT_EQ(reasons(*report, required), std::vector{R::project_requirements});
  EXPECT_EQ(reasons(*report, pinned), std::vector{R::pin});
  EXPECT_EQ(reasons(*report, base), std::vector{R::package_dependency});
  EXPECT_EQ(reasons(*report, legacy), std::vector{R::legacy_object});
  EXPECT_EQ(reasons(*report, hosted), std::vector{R::active_host});
  // These are a copy that is not current, an object named only by an outdated index, a package
  // that merely depends on another, and a content package nobody asks for.
  const std::vector<const PlacedObject*> collectable{&locked_copy, &stale_index, &user, &content};
  std::uint64_t reclaimable = 0;
  for (const PlacedObject* o : collectable) {
    EXPECT_EQ(reasons(*report, *o), std::vector<R>{}) << o->name;
    // Summed from the objects' own sizes, so the total must cover the collectable objects and
    // nothing else.
    reclaimable += find(*report, *o)->bytes;
  }
  EXPECT_FALSE(find(*report, locked_copy)->current);
  EXPECT_EQ(find(*report, content)->kind, "sample");
  EXPECT_EQ(find(*report, locked)->kind, "plugin");
  EXPECT_EQ(report->reclaimable_bytes, reclaimable);
  EXPECT_TRUE(report->removed.empty());
  EXPECT_TRUE(std::is_sorted(report->objects.begin(), report->objects.end(),
                             [](const auto& x, const auto& y) { return x.object < y.object; }));
  for (const PlacedObject* o : collectable) EXPECT_TRUE(fs::exists(o->path)) << "inspection alone removes nothing";

  // Both runs must report the same reclaimable total: the figure describes what was found
  // unneeded, not what is left afterwards.
  auto applied = inspect({}, true, 256);
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_EQ(applied->removed.size(), collectable.size());
  EXPECT_EQ(applied->reclaimable_bytes, reclaimable);
  for (const PlacedObject* o : collectable) {
    // The object and its lease have to go together, or a lease without an object would stay
    // behind.
    EXPECT_FALSE(fs::exists(o->path)) << o->name;
    EXPECT_FALSE(fs::exists(o->lease)) << o->name;
  }
  for (const PlacedObject* o : {&locked, &prepared, &required, &pinned, &base, &legacy, &hosted})
    EXPECT_TRUE(fs::exists(o->path)) << o->name;
  EXPECT_TRUE(fs::exists(dist::store_record_path(store, locked.digest))) << "a non-current copy keeps the record";
  // `user` was the only copy of its digest, so its record goes too. The record of `locked` is
  // shared with the removed copy and must survive.
  EXPECT_FALSE(fs::exists(dist::store_record_path(store, user.digest)));
  EXPECT_TRUE(fs::is_empty(store.trash()));

  // The host ends: its object is no longer kept.
  host.finish();
  // By now `base` has lost its dependant as well, but the digest limits both the report and the
  // removal to `hosted`.
  auto after = inspect(hosted.digest, true, 1);
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_EQ(after->removed, std::vector{hosted.name});
  EXPECT_EQ(after->objects.size(), 1u);
}

TEST_F(StoreInspection, TrashIsPurgedWithinTheLimitAndOnlyWithoutADigest) {
  const PlacedObject loose = place_plugin_object(store, plugin("org.zoq.loose"));
  // An interrupted collection: the object already in trash, its lease beside.
  const PlacedObject interrupted = place_plugin_object(store, plugin("org.zoq.interrupted"), {.record_directory = std::nullopt});
  fs::rename(interrupted.path, store.trash() / interrupted.name);
  auto with_digest = inspect(loose.digest, true, 256);
  ASSERT_TRUE(with_digest) << with_digest.error().display();
  EXPECT_EQ(with_digest->removed, std::vector{loose.name});
  EXPECT_TRUE(fs::exists(store.trash() / interrupted.name)) << "a digest run never purges";

  const PlacedObject spare = place_plugin_object(store, plugin("org.zoq.spare"));
  // A limit of 1 spent on the trash collects nothing, but every unretained
  // object still counts.
  auto limited = inspect({}, true, 1);
  ASSERT_TRUE(limited) << limited.error().display();
  EXPECT_EQ(limited->removed, std::vector{interrupted.name});
  EXPECT_FALSE(fs::exists(store.trash() / interrupted.name));
  EXPECT_FALSE(fs::exists(interrupted.lease));
  EXPECT_TRUE(fs::exists(spare.path));
  EXPECT_EQ(limited->reclaimable_bytes, find(*limited, spare)->bytes);

  const PlacedObject held = place_plugin_object(store, plugin("org.zoq.held"), {.record_directory = std::nullopt});
  fs::rename(held.path, store.trash() / held.name);
  // An open lease protects an entry that is already in the trash, just as it protects an installed
  // object.
  zoq::testing::OpenFileHolder host(held.lease);

  // A held entry is passed over without failing the run, and a limit of 2 leaves room for `spare`
  // whether or not that entry counts towards it.
  auto rest = inspect({}, true, 2);
  ASSERT_TRUE(rest) << rest.error().display();
  EXPECT_EQ(rest->removed, std::vector{spare.name});
  EXPECT_TRUE(fs::exists(store.trash() / held.name)) << "a held lease keeps its trash entry";
}

TEST_F(StoreInspection, ADigestWhoseCopiesAreAllRetainedIsRefused) {
  const PlacedObject pinned = place_plugin_object(store, plugin("org.zoq.pinned"));
  ASSERT_TRUE(dist::store_set_pin(store, pinned.digest, true));
  // One digest is installed but pinned, the other is well formed but not in the store. Both get
  // the same message, so a caller has to inspect without `apply` to tell them apart.
  for (const std::string& digest : {pinned.digest, std::string(64, 'e')}) {
    auto report = inspect(digest, true, 5);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), "package is missing or retained; inspect the removal plan for details");
  }
  EXPECT_TRUE(fs::exists(pinned.path));
}

TEST_F(StoreInspection, TheWalkIsBoundedAtTenThousandEntries) {
  // Files whose names do not look like objects are left out of the report, yet they count towards
  // the bound. Exactly 10,000 entries still pass and one more fails.
  for (int i = 0; i < 10'000; ++i) zoq::testing::write_file(store.objects() / ("stray-" + std::to_string(i)), "");
  auto full = inspect();
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_TRUE(full->objects.empty());
  zoq::testing::write_file(store.objects() / "stray-10000", "");
  auto over = inspect();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "package store exceeds the maintenance inspection limit");
}

TEST_F(StoreInspection, AHeldMaintenanceLockOrAnUnreadableProjectStopsEverything) {
  const PlacedObject loose = place_plugin_object(store, plugin("org.zoq.loose"));
  {
    // Held only within this block. If it were still open further down, the next run would fail on
    // the lock and the unreadable project would never be reached.
    auto shared = dist::open_store_maintenance_lock(store, false);
    ASSERT_TRUE(shared);
    auto busy = inspect({}, true, 5);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind(), dist::DistributionError::Kind::Io);
  }
  const auto gone = project(kProjectA, {});
  // The registration remains while the manifest is gone. What this project needs can no longer be
  // known, so the run must stop before removing anything, even the unrelated `loose`.
  fs::remove(gone.manifest);
  auto broken = inspect({}, true, 5);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("cannot inspect registered project " + std::string(kProjectA) + ": "))
      << broken.error().display();
  EXPECT_TRUE(fs::exists(loose.path));
}

TEST_F(StoreInspection, ANonCurrentCopyKeepsWhatItDependsOn) {
  // `user_old` is an older copy of another digest's plugin that a prepared
  // environment may still name: collecting `base` would break it.
  const PlacedObject base = place_plugin_object(store, plugin("org.zoq.base"));
  auto user_manifest = plugin("org.zoq.user");
  const auto user_artifact = depending_on(user_manifest, base);
  // The record names a directory other than this copy's own, so the copy is not current. Its
  // dependency has to count all the same.
  const PlacedObject user_old =
      place_plugin_object(store, user_manifest, user_artifact, {.record_directory = "00000000-0000-4000-8000-000000000009"});
  auto report = inspect();
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_FALSE(find(*report, user_old)->current);
  EXPECT_EQ(reasons(*report, base), std::vector{R::package_dependency});
}

TEST_F(StoreInspection, AnObjectsOwnDirectoriesAreExaminedWhileTheStoresAreExaminedOnce) {
  // Enough objects that their reads share the store's examined directories
  // across threads; one object's metadata reached through a link must still
  // stop the run, the others' identical directories notwithstanding.
  std::vector<PlacedObject> objects;
  for (int i = 0; i < 80; ++i) objects.push_back(place_plugin_object(store, plugin("org.zoq.many" + std::to_string(i))));
  // A run before the damage shows that the objects are accepted as placed, so the later failure
  // can only come from the link.
  ASSERT_TRUE(inspect()) << "sound objects inspect";
  const fs::path linked = objects[41].path / "plugins";
  fs::rename(linked, objects[41].path / "plugins-real");
  // The target is relative to the link's own directory, so the metadata can still be read through
  // it. Only an explicit check for links can make this run fail.
  fs::create_directory_symlink("plugins-real", linked);
  auto report = inspect();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "plugin path crosses a link or non-directory: " + linked.string());
}

TEST_F(StoreInspection, AStoreDirectoryReplacedByALinkStopsTheRunAtTheFirstObjectThatMeetsIt) {
  std::vector<PlacedObject> objects;
  for (int i = 0; i < 40; ++i) objects.push_back(place_plugin_object(store, plugin("org.zoq.linked" + std::to_string(i))));
  // Each directory is swapped for a link, inspected and put back, so the second round meets a
  // single link and the expected path in the message is certain.
  for (const fs::path& directory : {store.inventory(), store.leases()}) {
    const fs::path real = directory.string() + "-real";
    fs::rename(directory, real);
    fs::create_directory_symlink(real, directory);
    auto report = inspect();
    ASSERT_FALSE(report) << directory;
    EXPECT_EQ(report.error().message(), "plugin path crosses a link or non-directory: " + directory.string());
    // Removes the link and not what it points to, which leaves the name free for renaming the real
    // directory back.
    fs::remove(directory);
    fs::rename(real, directory);
  }
  // Pins are only asked whether they exist, through the link as before.
  const fs::path real_pins = store.pins().string() + "-real";
  fs::rename(store.pins(), real_pins);
  fs::create_directory_symlink(real_pins, store.pins());
  // A pin is a file named after the digest. It is written into the real directory and must be seen
  // through the link, while the neighbouring object without a pin must not appear as kept.
  zoq::testing::write_file(real_pins / objects[7].digest, "");
  auto report = inspect();
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(reasons(*report, objects[7]), std::vector{R::pin});
  EXPECT_EQ(reasons(*report, objects[8]), std::vector<R>{});
}

TEST_F(StoreInspection, AnApplyRunFirstRemovesWhatKilledInstallsLeftAndTheyNeverReachTheLimit) {
  const PlacedObject loose = place_plugin_object(store, plugin("org.zoq.loose"), {.record_directory = std::nullopt});
  // What remains is a lease without an object, which the apply run also has to clear.
  fs::remove_all(loose.path);  // a commit that never happened: only its lease is left
  // At 10,001 entries the stage directories alone exceed the bound of 10,000, so the apply run can
  // succeed only by clearing them before it counts.
  for (int i = 0; i < 10'001; ++i) {
    char suffix[7];
    // Six digits and the terminating zero fill the seven bytes exactly; the highest value, 10000,
    // becomes 010000.
    std::snprintf(suffix, sizeof suffix, "%06d", i);
    fs::create_directory(store.objects() / (std::string(i % 2 ? ".zoq-plugin-stage-" : ".zoq-content-stage-") + suffix));
  }
  // Index 1 is odd, so this directory already exists under the plugin prefix. A file inside it
  // means that deleting empty directories would not be enough.
  zoq::testing::write_file(store.objects() / ".zoq-plugin-stage-000001" / "payload", "x");
  zoq::testing::write_file(store.inventory() / ".tmpAb12Cd", "{");
  const PlacedObject kept = place_plugin_object(store, plugin("org.zoq.kept"));
  ASSERT_TRUE(dist::store_set_pin(store, kept.digest, true));

  auto looking = inspect();
  ASSERT_FALSE(looking) << "a run without apply changes nothing, leftovers included";
  EXPECT_EQ(looking.error().message(), "package store exceeds the maintenance inspection limit");
  auto applied = inspect({}, true, 5);
  ASSERT_TRUE(applied) << applied.error().display();
  // Leftovers are neither listed as removed nor charged against the limit: over ten thousand of
  // them disappear in a run with a limit of 5.
  EXPECT_TRUE(applied->removed.empty());
  std::vector<std::string> objects, leases;
  for (const auto& e : fs::directory_iterator(store.objects())) objects.push_back(e.path().filename());
  for (const auto& e : fs::directory_iterator(store.leases())) leases.push_back(e.path().filename());
  // With one surviving name in each directory, the unspecified order of directory_iterator does
  // not matter.
  EXPECT_EQ(objects, std::vector{kept.name});
  EXPECT_EQ(leases, std::vector{kept.name});
  EXPECT_FALSE(fs::exists(store.inventory() / ".tmpAb12Cd"));
  EXPECT_TRUE(fs::exists(dist::store_record_path(store, kept.digest)));
}

// The child half of the collection kill test: one apply run over the store of
// ZOQ_TEST_INSPECT_HOME, stopped by the kill harness.
TEST(StoreInspectionKillChild, DISABLED_Collects) {
  const char* home = std::getenv("ZOQ_TEST_INSPECT_HOME");
  ASSERT_NE(home, nullptr);
  // The hook has to be in place before the inspection starts, or the child would run past the
  // point at which it is meant to be killed.
  ASSERT_TRUE(zoq::testing::install_kill_point_hook());
  const fs::path root(home);
  const ApplicationPaths paths = ApplicationPaths::under(root / "data", root / "config", root / "cache");
  auto state = open_application_storage(paths);
  ASSERT_TRUE(state) << state.error().display();
  const auto store = dist::open_package_store_at_data_dir(paths.data);
  ASSERT_TRUE(store);
  (void)inspect_package_store(*store, {}, true, 256, state->pool, paths.data);
}

// For each point a child process collects one object and is killed there, and then a normal run in
// this process must finish the work. Every round has to leave the store empty, since the next one
// places the same package again.
TEST_F(StoreInspection, ACollectionKilledAtAnyPointIsFinishedByTheNextRunWithNothingLeft) {
  const std::string points[] = {std::string(kObjectTrashedPoint), std::string(kTreeEntryRemovedPoint),
                                std::string(kObjectDeletedPoint)};
  for (const std::string& point : points) {
    SCOPED_TRACE(point);
    const PlacedObject loose = place_plugin_object(store, plugin("org.zoq.loose"));
    // The test binary starts itself again through /proc/self/exe, with a filter that selects only
    // the disabled child test. The variable hands over this fixture's directory, from which the
    // child derives the same data, config and cache paths as SetUp.
    const auto killed = zoq::testing::run_until_killed_at(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=StoreInspectionKillChild.DISABLED_Collects"},
        point, {"ZOQ_TEST_INSPECT_HOME=" + tmp.path().string()});
    ASSERT_TRUE(killed.reached) << killed.describe();
    // At each of these points the object has already left its place in the store, while the lease
    // still exists. That leftover lease is what the next run has to clean up along with the trash.
    EXPECT_FALSE(fs::exists(loose.path));
    EXPECT_TRUE(fs::exists(loose.lease)) << "the kill came before the lease was deleted";

    auto next = inspect({}, true, 256);
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_TRUE(next->objects.empty());
    EXPECT_TRUE(fs::is_empty(store.objects()));
    EXPECT_TRUE(fs::is_empty(store.trash()));
    EXPECT_TRUE(fs::is_empty(store.leases()));
    // The lookup itself must succeed and find nothing: a failed lookup would not prove that the
    // record is gone.
    const auto record = dist::store_find_installed_object(store, loose.digest);
    ASSERT_TRUE(record) << record.error().display();
    EXPECT_FALSE(*record);
  }
}

TEST(PackageStoreReportJson, KeysInOrder) {
  PackageStoreReport report;
  // Each text field has a value of its own, so two fields swapped in the output would show up. The
  // reasons are written in the order they were added.
  report.objects.push_back({"o", "N", "org.x", "1.0.0", "plugin", true, "d", 5, {R::pin, R::active_host}});
  report.removed = {"r"};
  report.reclaimable_bytes = 9;
  EXPECT_EQ(package_store_report_to_json(report),
            R"({"objects":[{"object":"o","name":"N","id":"org.x","version":"1.0.0","kind":"plugin","current":true,)"
            R"("digest":"d","bytes":5,"retained_by":["pin","active_host"]}],"removed":["r"],"reclaimable_bytes":9})");
}

}  // namespace
}  // namespace zoq::core::project
