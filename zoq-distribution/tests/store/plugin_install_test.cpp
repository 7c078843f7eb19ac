/*
 * Runs plugin package installs against a store on the real file system and checks the object
 * directories, inventory records, lease files and stages that remain. The fixture publishes one
 * package and caches its archive; the tests pass variants of it to store_install_plugin_package
 * and read the outcome back through the store's lookup calls. Failures come from altered inputs,
 * altered files on disk, the hooks in ObjectInstallOptions, or a child process killed at a named
 * point. Where a test sweeps leftovers, it takes the exclusive maintenance lock for that step and
 * drops it before a later install.
 */
#include "zoq/distribution/store/plugin_object_install.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "zoq/base/file_metadata.hpp"
#include "zoq/distribution/plugin/plugin_artifact_rules.hpp"
#include "zoq/distribution/plugin/plugin_manifest_rules.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/object_lease.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/distribution/store/store_leftovers.hpp"
#include "zoq/testing/cached_archive.hpp"
#include "zoq/testing/child.hpp"
#include "zoq/testing/kill_harness.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/mount_namespace.hpp"
#include "zoq/testing/open_file_holder.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;
using zoq::testing::TempDir;

// Repository identities here are 64 lower-case hex characters. The same length in upper case is
// refused by the selection test below, so the case of these constants matters.
const std::string kRepoA(64, 'a');
const std::string kRepoB(64, 'b');
// Prefix that display() puts before errors of the Invalid kind. Integrity errors have a different
// text, so expectations for them are written without it.
const std::string kInvalid = "invalid distribution metadata: ";

// A file that cannot be opened yields an empty string, so comparing the result with non-empty
// bytes also catches a missing file.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The object directories and stages under objects, by name.
std::vector<std::string> objects_of(const PackageStore& store) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(store.objects())) names.push_back(entry.path().filename());
  // Directory iteration has no defined order; sorting makes the result comparable with a fixed
  // vector.
  std::sort(names.begin(), names.end());
  return names;
}

// Members are initialised in declaration order, and the order is needed: the store lies inside
// dir, publish() works on files, and the cached archive is looked up by the target that package
// names. GoogleTest builds a new fixture for each test, so a test may damage the store or alter
// members freely.
struct PluginInstall : ::testing::Test {
  TempDir dir;
  PackageStore store = *ensure_package_store(dir / "package-store");
  BuildManifest build = zoq::testing::valid_build_manifest();
  zoq::testing::TargetFiles files;
  VerifiedPluginPackage package = publish("org.zoq.terrain", kRepoA);
  VerifiedArchive archive = zoq::testing::cached_archive(files, package.artifact.archive.target, dir / "cache");

  VerifiedPluginPackage publish(const std::string& id, const std::string& repository) {
    const auto manifest = zoq::testing::valid_plugin_manifest(id);
    return zoq::testing::publish_plugin_package(files, manifest, zoq::testing::valid_plugin_artifact(manifest), {},
                                                repository);
  }
  // The key under which the store files this package: the hash of the artifact metadata, not of
  // the archive. Object directory names, the record path and the install lock path are all derived
  // from it.
  const std::string& digest() const { return package.artifact_target.sha256; }
  // An empty optional means no record exists. The outer expected is dereferenced unchecked, so
  // call this only while the record, if there is one, can be parsed.
  std::optional<InstalledObject> record() { return *store_find_installed_object(store, digest()); }
  // Uses the archive and build members as they are at the time of the call. A test that wants
  // another build or payload changes those members first and restores them afterwards.
  std::expected<fs::path, DistributionError> install(const VerifiedPluginPackage& p, bool repair = false,
                                                     const ObjectInstallOptions& options = {}) {
    return store_install_plugin_package(store, p, archive, build, repair, options);
  }
  // Changes the vouching repository and nothing else. The digest stays the same, so the copy
  // refers to the same stored object.
  VerifiedPluginPackage from(const std::string& repository) const {
    VerifiedPluginPackage copy = package;
    copy.repository = repository;
    return copy;
  }
};

TEST_F(PluginInstall, ANewObjectIsCommittedOnceAndThenOnlyGainsRepositories) {
  const auto installed = install(from(kRepoB));
  ASSERT_TRUE(installed) << installed.error().display();
  const auto name = parse_object_directory_name(installed->filename().string());
  ASSERT_TRUE(name);
  EXPECT_EQ(name->digest, digest());
  // The record names the object by its uuid part alone, as the digest is already the key of the
  // record.
  EXPECT_EQ(record(), (InstalledObject{RawPath(name->uuid), {kRepoB}}));
  EXPECT_EQ(read_bytes(*installed / package.artifact.plugin_manifest.path), package.manifest_bytes)
      << "the manifest lies at its repository path, directories made first";
  EXPECT_EQ(objects_of(store), std::vector<std::string>{installed->filename()}) << "no stage is left";
  // The lease file carries the full name of the object directory, digest and uuid together, so a
  // superseding object of the same digest gets a lease of its own.
  EXPECT_TRUE(fs::exists(store_lease_path(store, installed->filename().string())));

  // The first install came from kRepoB. The kRepoA round therefore adds a repository to the record
  // and the kRepoB round repeats a known one; neither may create a second object.
  for (const auto& repository : {kRepoA, kRepoB}) {
    const auto again = install(from(repository));
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, *installed) << "a verified copy is reused";
  }
  EXPECT_EQ(record()->repositories, (std::set<std::string>{kRepoA, kRepoB}));
  EXPECT_EQ(objects_of(store).size(), 1u);

  // The selection carries kRepoA, which is accepted here because the loop above has added that
  // repository to the record.
  const LockedArtifact selection = clone_verified_plugin_package(package);
  const auto found = store_find_verified_plugin_object(store, selection, package.artifact.version, build);
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(*found, std::optional<fs::path>(*installed));

  {
    zoq::testing::OpenFileHolder host(store_lease_path(store, installed->filename().string()));
    // A lease in use is not an error: the outer expected succeeds and the inner optional is empty,
    // so a caller can tell a busy object from an I/O failure.
    const auto lease = try_take_object_lease(store_lease_path(store, installed->filename().string()));
    ASSERT_TRUE(lease) << lease.error().display();
    EXPECT_FALSE(lease->has_value()) << "a host holding the lease keeps the object from collection";
  }
}

TEST_F(PluginInstall, OnlyBuildsThatHoldLeasesGetLeaseFiles) {
  // The fixture's default build does get a lease file, as the first test shows. Replacing its
  // feature list before the install is what turns that off.
  build.features = {"vulkan"};
  const auto installed = install(package);
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_TRUE(fs::is_empty(store.leases()));
}

TEST_F(PluginInstall, TheStoreTakesOnlyExactAuthenticatedSelections) {
  // Each variant below breaks one property of an otherwise exact selection, so each refusal can be
  // traced to a single rule.
  const auto exact = clone_verified_plugin_package(package);
  auto local = exact;
  local.provenance = {Provenance::explicit_local, std::nullopt};
  auto no_repository = exact;
  no_repository.provenance.repository.reset();
  auto upper_repository = exact;
  // Right length and hex digits, wrong case: the repository text is not folded to lower case
  // before it is judged.
  upper_repository.provenance.repository = std::string(64, 'A');
  auto short_digest = exact;
  short_digest.manifest.sha256.pop_back();
  for (const LockedArtifact& selection : {local, no_repository, upper_repository, short_digest}) {
    const auto found = store_find_verified_plugin_object(store, selection, package.artifact.version, build);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().display(), kInvalid + "managed store requires an exact authenticated artifact selection");
  }
  VerifiedPluginPackage unsigned_package = package;
  unsigned_package.repository = "not-a-root-digest";
  EXPECT_EQ(install(unsigned_package).error().display(),
            kInvalid + "managed store requires an exact authenticated artifact selection");
  // Taking the install lock leaves a .lock file named after the digest in the inventory folder, so
  // an empty folder shows that the refusal came first.
  EXPECT_TRUE(fs::is_empty(store.inventory())) << "refused before the install lock is taken";

  ASSERT_TRUE(install(package));
  auto other_repository = exact;
  other_repository.provenance.repository = kRepoB;
  const auto vouched_elsewhere =
      store_find_verified_plugin_object(store, other_repository, package.artifact.version, build);
  ASSERT_TRUE(vouched_elsewhere) << vouched_elsewhere.error().display();
  // A copy that exists but was vouched for by a different repository is reported as not found, not
  // as an error. The caller can then install it, which adds the repository to the record.
  EXPECT_FALSE(vouched_elsewhere->has_value()) << "only another repository vouched for the copy";
}

TEST_F(PluginInstall, ARepairSupersedesAnAlteredCopyAndKeepsItsRepositories) {
  const auto first = install(package);
  ASSERT_TRUE(first);
  const fs::path library = *first / "bin/libcore.so";
  std::string bytes = read_bytes(library);
  // One flipped bit keeps the file size unchanged, so only a check of the content can notice the
  // change.
  bytes[100] ^= 1;
  // Adds the owner's write bit so that the overwrite works even where the installed file carries
  // no write permission.
  fs::permissions(library, fs::perms::owner_write, fs::perm_options::add);
  zoq::testing::write_file(library, bytes);

  const auto selection = clone_verified_plugin_package(package);
  const auto found = store_find_verified_plugin_object(store, selection, package.artifact.version, build);
  ASSERT_FALSE(found);
  // An altered copy is an Integrity error, unlike a missing one, which gives an empty optional. A
  // caller must not treat the two alike.
  EXPECT_EQ(found.error().kind(), DistributionError::Kind::Integrity);
  // Installing from kRepoB makes the check on the record meaningful: had the refused install
  // touched it, kRepoB would appear beside kRepoA.
  const auto refused = install(from(kRepoB));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "target integrity check failed: bin/libcore.so");
  EXPECT_EQ(record()->repositories, std::set<std::string>{kRepoA}) << "a failed install leaves the record";

  const auto repaired = install(from(kRepoB), true);
  ASSERT_TRUE(repaired) << repaired.error().display();
  // A repair does not patch files in place. It commits a new object under a new uuid and then
  // points the record at it, while kRepoA is carried over and kRepoB added.
  EXPECT_NE(*repaired, *first);
  EXPECT_EQ(record()->directory.unchecked_text(), parse_object_directory_name(repaired->filename().string())->uuid);
  EXPECT_EQ(record()->repositories, (std::set<std::string>{kRepoA, kRepoB}));
  EXPECT_TRUE(fs::exists(*first)) << "the superseded object waits for the maintenance";
  EXPECT_TRUE(store_find_verified_plugin_object(store, selection, package.artifact.version, build));

  // Truncated JSON stands in for a damaged record. The record held both repositories before; after
  // the repair from kRepoA only that one is left, since the broken text gives nothing to carry
  // over.
  zoq::testing::write_file(store_record_path(store, digest()), "{\"directory\":");
  EXPECT_FALSE(install(package)) << "an unreadable record fails without repair";
  const auto over_bad_record = install(package, true);
  ASSERT_TRUE(over_bad_record) << over_bad_record.error().display();
  EXPECT_EQ(record()->repositories, std::set<std::string>{kRepoA}) << "nothing is carried over a broken record";
}

TEST_F(PluginInstall, PlantedLinksAndFifosFailTheCopyWithoutBeingFollowedOrOpened) {
  const auto installed = install(package);
  ASSERT_TRUE(installed);
  const auto selection = clone_verified_plugin_package(package);
  const fs::path library = *installed / "bin/libcore.so";
  const fs::path kept = dir / "libcore.so";
  // The good library is kept outside the object. A link to it leads to exactly the expected bytes,
  // so a check that followed the link would pass; only a look at the path's own type can refuse
  // it.
  fs::copy_file(library, kept);
  const fs::path pipe = *installed / "Content/pipe";
  const struct {
    std::function<void()> plant;
    std::string message;
  } cases[] = {
      {[&] { fs::remove(library), fs::create_symlink(kept, library); },
       "unexpected local plugin path type: " + library.string()},
      {[&] { fs::remove(library), ::mkfifo(library.c_str(), 0600); },
       "unexpected local plugin path type: " + library.string()},
      {[&] { ::mkfifo(pipe.c_str(), 0600); }, "unlisted path in installed package: Content/pipe"},
  };
  // Each round first undoes the previous one. Removing a symlink removes the link and not the kept
  // file, and removing an absent pipe is no error.
  for (const auto& c : cases) {
    fs::remove(library);
    fs::remove(pipe);
    fs::copy_file(kept, library);
    c.plant();
    // Opening a fifo for reading normally blocks until a writer appears, so a lookup that opened
    // one could hang here instead of returning the expected message.
    const auto found = store_find_verified_plugin_object(store, selection, package.artifact.version, build);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().display(), kInvalid + c.message);
  }
}

TEST_F(PluginInstall, AFailureBeforeTheCommitLeavesNoStageAndTheRecordAsItWas) {
  // The space an install needs is the sum of the sizes in the artifact's inventory. One byte less
  // is refused below, and exactly this amount is accepted at the end.
  const std::uint64_t needed = *sum_package_sizes(package.artifact.inventory);
  // Builds options whose free-space query reports a fixed number, so the limit can be tested
  // whatever the real disk holds.
  const auto free_space = [](std::uint64_t bytes) {
    ObjectInstallOptions options;
    options.free_space = [bytes](const fs::path&) -> std::expected<std::uint64_t, IoError> { return bytes; };
    return options;
  };
  EXPECT_EQ(install(package, false, free_space(needed - 1)).error().display(),
            kInvalid + "insufficient disk space for plugin installation");

  // Same file on disk, but the target claims one byte more. The mismatch with the package's
  // metadata alone is enough for a refusal.
  VerifiedArchive other{package.artifact.archive.target, archive.path, {}};
  other.target.size += 1;
  EXPECT_EQ(store_install_plugin_package(store, package, other, build, false).error().display(),
            kInvalid + "cached plugin archive does not match verified metadata");

  VerifiedPluginPackage wrong_manifest = package;
  // A trailing space leaves the JSON valid and its meaning unchanged, so the refusal must come
  // from comparing bytes with the listed hash and not from parsing.
  wrong_manifest.manifest_bytes += ' ';
  EXPECT_EQ(install(wrong_manifest).error().display(),
            "target integrity check failed: " + package.artifact.plugin_manifest.path)
      << "a staged object is checked like a reused one";

  VerifiedPluginPackage incompatible = package;
  // The mismatch is made on the engine's side. install() reads the build member, so it is reset
  // right after, or the later cases would fail for this reason instead of their own.
  build.abi.id += "-other";
  EXPECT_EQ(install(incompatible).error().display(),
            kInvalid + "native plugin artifact does not match Engine build, ABI and target");
  build = zoq::testing::valid_build_manifest();

  const Uuid taken = *parse_uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
  const fs::path squatter = store_object_path(store, digest(), format_uuid(taken));
  // The squatter is left empty on purpose: a plain POSIX rename may replace an empty directory, so
  // this is the case in which a commit could silently take over a name.
  fs::create_directory(squatter);
  ObjectInstallOptions same_uuid = free_space(needed);
  // Forces the new object to draw the uuid that is already taken. The other cases leave this hook
  // unset.
  same_uuid.new_uuid = [&]() -> std::expected<Uuid, IoError> { return taken; };
  const auto collided = install(package, false, same_uuid);
  ASSERT_FALSE(collided);
  EXPECT_EQ(collided.error().kind(), DistributionError::Kind::Io) << "a commit never replaces a directory";
  EXPECT_TRUE(fs::is_empty(squatter));
  // Cleared away so that the next check sees stages only: an empty objects folder then means that
  // each failed install above removed its own.
  fs::remove(squatter);
  EXPECT_EQ(objects_of(store), std::vector<std::string>{});
  EXPECT_FALSE(record());

  // Here the metadata agree but the cached file has grown by one byte, so the fault shows only
  // when the payload itself is checked.
  zoq::testing::write_file(archive.path, read_bytes(archive.path) + "x");
  EXPECT_EQ(install(package).error().kind(), DistributionError::Kind::Integrity);
  EXPECT_EQ(objects_of(store), std::vector<std::string>{});

  // The spoiled file is deleted and the archive cached anew, so the last install starts from an
  // intact payload and tests the space limit alone.
  fs::remove(archive.path);
  archive = zoq::testing::cached_archive(files, package.artifact.archive.target, dir / "cache");
  EXPECT_TRUE(install(package, false, free_space(needed))) << "free space equal to the total is enough";
}

TEST_F(PluginInstall, OneDigestInstallsOnceAtATimeAndOthersMeanwhile) {
  {
    // The second argument asks for an exclusive hold. The install must fail at once with the
    // system's text rather than wait for the holder to leave.
    zoq::testing::LockHolder other_process(store_install_lock_path(store, digest()), true);
    EXPECT_EQ(install(package).error().display(),
              kInvalid + "package installation is in use: Resource temporarily unavailable (os error 11)");
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool first_inside = false;
  bool second_done = false;
  ObjectInstallOptions paused;
  // The free-space query runs under the install lock: the first install waits
  // there until the second has been refused.
  paused.free_space = [&](const fs::path& p) -> std::expected<std::uint64_t, IoError> {
    std::unique_lock lock(mutex);
    // Set under the mutex and then announced, so the main thread knows that the install lock is
    // already held. The wait releases the mutex, and its predicate guards against spurious
    // wake-ups.
    first_inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return second_done; });
    return free_bytes_for_user(p);
  };
  // Starts out as an error, so a worker that never assigned its result would fail the assertion
  // below instead of passing.
  std::expected<fs::path, DistributionError> first = std::unexpected(DistributionError::invalid("not run"));
  std::thread worker([&] { first = install(package, false, paused); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return first_inside; });
  }
  // Runs while the worker is paused and still holds the lock for the same digest. Until the join,
  // the main thread must not alter package, archive or build, which the worker reads.
  const auto second = install(from(kRepoB));
  const VerifiedPluginPackage other_digest = publish("org.zoq.rivers", kRepoA);
  const VerifiedArchive other_archive =
      zoq::testing::cached_archive(files, other_digest.artifact.archive.target, dir / "cache");
  // Another digest has its own lock, so this install runs to its end while the first is still
  // paused. It gets no pausing options, or it would wait for a flag not yet set.
  const auto beside = store_install_plugin_package(store, other_digest, other_archive, build, false);
  {
    std::lock_guard lock(mutex);
    second_done = true;
  }
  changed.notify_all();
  // The join comes before the first ASSERT: a failing ASSERT returns from the test, and destroying
  // a thread that is still joinable ends the process. It also makes reading first free of a race.
  worker.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(),
            kInvalid + "package installation is in use: Resource temporarily unavailable (os error 11)");
  EXPECT_TRUE(beside) << beside.error().display();
  ASSERT_TRUE(first) << first.error().display();
  // The refused install from kRepoB has left no trace in the record.
  EXPECT_EQ(record()->repositories, std::set<std::string>{kRepoA});
}

// The child half of the kill tests: installs the package the parent left in
// ZOQ_TEST_KILL_DIR, from the repository in ZOQ_TEST_KILL_REPOSITORY, until
// the kill harness stops it at its point.
TEST(PluginInstallKillChild, DISABLED_Installs) {
  const char* where = std::getenv("ZOQ_TEST_KILL_DIR");
  const char* repository = std::getenv("ZOQ_TEST_KILL_REPOSITORY");
  ASSERT_NE(where, nullptr);
  ASSERT_NE(repository, nullptr);
  // The hook must be in place before the install starts, or the named points would pass without
  // stopping the child.
  ASSERT_TRUE(zoq::testing::install_kill_point_hook());
  const fs::path work(where);
  // Rebuilds the parent's package from its two metadata files. The digest is computed from the
  // same artifact bytes, so parent and child agree on object names, record and lock.
  VerifiedPluginPackage package;
  package.artifact_bytes = read_bytes(work / "artifact.json");
  package.manifest_bytes = read_bytes(work / "plugin.json");
  package.artifact = *parse_plugin_artifact(package.artifact_bytes);
  package.manifest = *parse_plugin_manifest(package.manifest_bytes);
  package.artifact_target = {"artifact.json", package.artifact_bytes.size(), sha256_hex(package.artifact_bytes)};
  package.repository = repository;
  const PackageStore store = *ensure_package_store(work / "package-store");
  // The result of the install below is dropped: the parent judges the run by whether the point was
  // reached and by what lies on disk.
  const VerifiedArchive archive{package.artifact.archive.target, work / "payload.zip", {}};
  (void)store_install_plugin_package(store, package, archive, zoq::testing::valid_build_manifest(), false);
}

// Names in a store folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each round starts with an empty store, has a child killed at one point, checks exactly what was
// left, sweeps, and installs again. The record must read the same after the kill and after the
// sweep as it did before.
TEST_F(PluginInstall, AKillAtEachPointLeavesOnlyWhatTheLeftoverSweepRemovesOrTheNextInstallUses) {
  enum class Left { stage, stage_and_lease, orphan_object, temporary_record };
  struct Case {
    std::string_view point;
    Left left;
  };
  // The points follow the steps of an install: the lease is written while the directory is still a
  // stage, and the record only after the commit. A kill between commit and record thus leaves an
  // object with a lease that no record names.
  const Case cases[] = {{kStoreStagedPoint, Left::stage},
                        {kStoreLeaseWrittenPoint, Left::stage_and_lease},
                        {kStoreCommittedPoint, Left::orphan_object},
                        {kStoreRecordStagedPoint, Left::temporary_record}};
  zoq::testing::write_file(dir / "artifact.json", package.artifact_bytes);
  zoq::testing::write_file(dir / "plugin.json", package.manifest_bytes);
  fs::copy_file(archive.path, dir / "payload.zip");
  package.artifact_target.path = "artifact.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point));
    fs::remove_all(store.root);
    store = *ensure_package_store(store.root);
    std::optional<InstalledObject> before;
    // The child installs from kRepoB. With the object already present from kRepoA, it only has to
    // rewrite the record, which is the one case where an old record exists to be preserved.
    if (c.left == Left::temporary_record) {
      // The record of an existing object is being rewritten to add a repository.
      ASSERT_TRUE(install(package));
      before = record();
    }
    // The child is this same test binary, found through /proc/self/exe. The filter picks the one
    // disabled test, which ordinary runs skip.
    const auto killed = zoq::testing::run_until_killed_at(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=PluginInstallKillChild.DISABLED_Installs"},
        std::string(c.point), {"ZOQ_TEST_KILL_DIR=" + dir.path().string(), "ZOQ_TEST_KILL_REPOSITORY=" + kRepoB});
    ASSERT_TRUE(killed.reached) << killed.describe();

    const std::vector<std::string> objects = names_in(store.objects());
    ASSERT_EQ(objects.size(), 1u);
    const bool staged = c.left == Left::stage || c.left == Left::stage_and_lease;
    EXPECT_EQ(objects[0].starts_with(kPluginStagePrefix), staged) << objects[0];
    EXPECT_EQ(names_in(store.leases()).size(), c.left == Left::stage ? 0u : 1u);
    const auto inventory = names_in(store.inventory());
    // The inventory folder also holds lock files, so the check looks for temporary names instead
    // of counting entries.
    const bool temporary = std::any_of(inventory.begin(), inventory.end(),
                                       [](const std::string& name) { return name.starts_with(".tmp"); });
    EXPECT_EQ(temporary, c.left == Left::temporary_record);
    EXPECT_EQ(record(), before) << "the record is the old one, never a part of the new";

    {
      // The block ends the exclusive hold before the next install of this round begins.
      const auto exclusive = open_store_maintenance_lock(store, true);
      ASSERT_TRUE(exclusive) << exclusive.error().display();
      const auto swept = store_remove_leftovers(store, *exclusive);
      ASSERT_TRUE(swept) << swept.error().display();
    }
    const std::vector<std::string> kept = names_in(store.objects());
    EXPECT_EQ(kept.size(), staged ? 0u : 1u) << "a stage goes, an object is the maintenance's to judge";
    for (const std::string& name : kept) EXPECT_TRUE(parse_object_directory_name(name)) << name;
    // Both lists are sorted, so equality means one lease per object. After a kill at the lease
    // point both must be empty: the lease goes together with its stage.
    EXPECT_EQ(names_in(store.leases()), kept) << "a lease stays only beside its object";
    for (const std::string& name : names_in(store.inventory())) EXPECT_FALSE(name.starts_with(".tmp")) << name;
    EXPECT_EQ(record(), before);

    const auto next = install(package);
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(record()->directory.unchecked_text(), parse_object_directory_name(next->filename().string())->uuid);
    // No record names the orphan, so the next install commits a new object beside it and leaves
    // the old one alone.
    if (c.left == Left::orphan_object) {
      EXPECT_NE(next->filename().string(), kept[0]) << "the orphan is not reused";
    }
  }
}

// Another program bind-mounts a folder of the same file system into the
// stage while it is being filled: the install refuses the stage, and
// removing it never reaches into the mounted files.
TEST_F(PluginInstall, AStageThatGainsABindMountIsRefusedAndItsRemovalNeverEntersIt) {
  // Outside a mount namespace the test only starts itself again inside one and returns. The name
  // passed on must match this test exactly, so renaming the test means changing the string too.
  if (!zoq::testing::in_mount_namespace()) {
    zoq::testing::expect_passes_in_mount_namespace(
        "PluginInstall.AStageThatGainsABindMountIsRefusedAndItsRemovalNeverEntersIt");
    return;
  }
  const fs::path source = dir / "user-files";
  zoq::testing::write_file(source / "work" / "notes.txt", "mine");
  fs::path mounted;
  ObjectInstallOptions options;
  options.reached = [&](std::string_view point) {
    if (point != kStoreStagedPoint) return;
    // The store is new, so the only entry under objects at this point is the stage being filled.
    for (const auto& entry : fs::directory_iterator(store.objects())) mounted = entry.path() / "hostile";
    fs::create_directory(mounted);
    zoq::testing::bind_mount(source, mounted);
  };
  const auto installed = install(package, false, options);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().display(), kInvalid + "unlisted path in installed package: hostile");
  EXPECT_EQ(zoq::testing::read_file(source / "work" / "notes.txt"), "mine");
  EXPECT_FALSE(record());

  // A mount point cannot be removed while something is mounted on it, so the stage outlives the
  // failed install. The mount has to go before the sweep can clear it.
  zoq::testing::unmount(mounted);
  {
    const auto exclusive = open_store_maintenance_lock(store, true);
    ASSERT_TRUE(exclusive);
    ASSERT_TRUE(store_remove_leftovers(store, *exclusive));
  }
  EXPECT_TRUE(fs::is_empty(store.objects())) << "the stage goes once the mount has gone";
  EXPECT_EQ(zoq::testing::read_file(source / "work" / "notes.txt"), "mine");
  const auto next = install(package);
  ASSERT_TRUE(next) << next.error().display();
}

TEST_F(PluginInstall, ACommittedStageGivesUpItsName) {
  // A later stage may draw the committed one's name; ending the install must not remove it.
  fs::path stage;
  ObjectInstallOptions options;
  // Notes the stage's name while it exists, then creates a directory of that name right after the
  // commit, when the name is free again. The file inside would vanish if the ending install still
  // cleaned up by name.
  options.reached = [&](std::string_view point) {
    if (point == kStoreStagedPoint) {
      for (const auto& entry : fs::directory_iterator(store.objects())) stage = entry.path();
    } else if (point == kStoreCommittedPoint) {
      fs::create_directory(stage);
      zoq::testing::write_file(stage / "another-install", "x");
    }
  };
  const auto installed = install(package, false, options);
  ASSERT_TRUE(installed) << installed.error().display();
  // Confirms that the hook saw a real stage; with an empty path the check below would prove
  // nothing.
  ASSERT_TRUE(stage.filename().string().starts_with(kPluginStagePrefix)) << stage;
  EXPECT_TRUE(fs::exists(stage / "another-install"));
}

// A stage name is a known prefix followed by exactly six letters or digits. The refused names have
// five or seven characters, a hyphen among the six, an unknown prefix, or no leading dot.
TEST(StoreLeftovers, OnlyStageAndTemporaryNamesAreLeftovers) {
  EXPECT_TRUE(is_store_stage_name(".zoq-plugin-stage-aZ09xy"));
  EXPECT_TRUE(is_store_stage_name(".zoq-content-stage-AAAAAA"));
  for (const char* name : {".zoq-plugin-stage-aZ09x", ".zoq-plugin-stage-aZ09xyz", ".zoq-plugin-stage-aZ0-xy",
                           ".zoq-stage-aZ09xy", "zoq-content-stage-AAAAAA"})
    EXPECT_FALSE(is_store_stage_name(name)) << name;
}

TEST_F(PluginInstall, TheSweepLeavesLeasesOfObjectsInTrashAndLeasesHeldOpen) {
  const auto installed = install(package);
  ASSERT_TRUE(installed);
  const std::string object = installed->filename().string();
  // Three well-formed names for objects missing from the objects folder. The first has a directory
  // in trash, the second an open lease file, the third neither, so only the third lease may be
  // swept.
  const std::string trashed = digest() + "-00000000-0000-4000-8000-000000000001";
  const std::string held = digest() + "-00000000-0000-4000-8000-000000000002";
  const std::string orphan = digest() + "-00000000-0000-4000-8000-000000000003";
  fs::create_directory(store.trash() / trashed);
  for (const auto& name : {trashed, held, orphan}) zoq::testing::write_file(store_lease_path(store, name), "");
  // A name that does not parse as an object directory is left alone, not treated as an orphan.
  zoq::testing::write_file(store.leases() / "not-a-lease", "");
  // Has to stay alive until the sweep is over, since the open file is what spares this lease.
  zoq::testing::OpenFileHolder host(store_lease_path(store, held));
  {
    const auto exclusive = open_store_maintenance_lock(store, true);
    ASSERT_TRUE(exclusive);
    const auto swept = store_remove_leftovers(store, *exclusive);
    ASSERT_TRUE(swept) << swept.error().display();
  }
  std::vector<std::string> expected{object, trashed, held, "not-a-lease"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(store.leases()), expected);
}

}  // namespace
}  // namespace zoq::distribution
