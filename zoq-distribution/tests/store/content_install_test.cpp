/*
 * Installs a verified content package into a package store and checks what is on disk after
 * success, refusal, damage or a kill. The fixture publishes one package, caches its archive and
 * hands both to the installer with a shared maintenance lock that the call takes over; results are
 * read back through the inventory record, the lease and the object directory. The kill test starts
 * this same executable as a child that installs from files the parent wrote, stops it at a named
 * point, then sweeps the store and installs again.
 */
#include "zoq/distribution/store/content_object_install.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "zoq/distribution/content/content_package_rules.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/object_lease.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/distribution/store/store_leftovers.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"
#include "zoq/testing/cached_archive.hpp"
#include "zoq/testing/kill_harness.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;
using zoq::testing::TempDir;

// Made-up repository identities: 64 hex digits, the length of a SHA-256 digest written in hex.
const std::string kRepoA(64, 'a');
const std::string kRepoB(64, 'b');
const std::string kInvalid = "invalid distribution metadata: ";

// The members are initialised in the order they are declared, and later ones use earlier ones: the
// store needs dir, publishing the package fills files, and the archive is built from both files
// and package.
struct ContentInstall : ::testing::Test {
  TempDir dir;
  PackageStore store = *ensure_package_store(dir / "package-store");
  zoq::testing::TargetFiles files;
  VerifiedContentPackage package = zoq::testing::publish_content_package(
      files, zoq::testing::valid_content_package(ContentKind::sample, "org.zoq.firststeps", "1.0.0"),
      zoq::testing::default_content_payload(), kRepoA);
  VerifiedArchive archive = zoq::testing::cached_archive(files, package.content.archive.target, dir / "cache");

  const std::string& digest() const { return package.manifest.sha256; }
  // The outer result is dereferenced because a failed lookup is not expected here; an empty
  // optional means that the store has no record for the digest.
  std::optional<InstalledObject> record() { return *store_find_installed_object(store, digest()); }
  // Only the repository changes in the copy. The manifest digest stays the same, so installs from
  // different repositories concern one and the same object.
  std::expected<fs::path, DistributionError> install(const std::string& repository,
                                                     const ObjectInstallOptions& options = {}) {
    VerifiedContentPackage copy = package;
    copy.repository = repository;
    auto lock = open_store_maintenance_lock(store, false);
    if (!lock) return std::unexpected(lock.error());
    // The shared lock is moved into the call. The exclusive request that follows could not succeed
    // if any return path, including an error, still held it.
    auto installed = store_install_content_package(store, copy, archive, std::move(*lock), options);
    EXPECT_TRUE(open_store_maintenance_lock(store, true)) << "the maintenance lock is released on every return";
    return installed;
  }
};

TEST_F(ContentInstall, ANewObjectHoldsTheProjectAndIsThenReusedForEveryRepository) {
  const auto project = install(kRepoB);
  ASSERT_TRUE(project) << project.error().display();
  EXPECT_EQ(project->filename(), "project");
  // The object's directory is the parent of the project directory. Its name is parsed because the
  // record stores only the UUID part, not the full name.
  const std::string name = project->parent_path().filename();
  const auto parsed = parse_object_directory_name(name);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(record(), (InstalledObject{RawPath(parsed->uuid), {kRepoB}})) << "the record holds the UUID text";
  EXPECT_TRUE(fs::exists(store_lease_path(store, name))) << "content objects always have a lease";
  std::ifstream in(*project / "zoqProject", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"name\":\"First steps\"}\n");

  const auto again = install(kRepoA);
  ASSERT_TRUE(again) << again.error().display();
  // The second install must return the existing path, add its repository to the record and leave a
  // single object directory.
  EXPECT_EQ(*again, *project);
  EXPECT_EQ(record()->repositories, (std::set<std::string>{kRepoA, kRepoB}));
  EXPECT_EQ(std::distance(fs::directory_iterator(store.objects()), fs::directory_iterator()), 1);

  const auto verified = store_verify_content_object(store, digest());
  // Two layers are checked: the verification itself succeeded, and it found an object.
  ASSERT_TRUE(verified && verified->has_value());
  EXPECT_EQ((*verified)->project, *project);
  EXPECT_EQ((*verified)->content, package.content);
}

TEST_F(ContentInstall, ADamagedOrUnvouchedCopyIsReportedAndNeverReplaced) {
  const auto project = install(kRepoA);
  ASSERT_TRUE(project);
  // A file the package's inventory does not list makes the installed copy invalid. The install
  // reports it and must not add kRepoB to the record.
  zoq::testing::write_file(*project / "Assets/extra.txt", "x");
  EXPECT_EQ(install(kRepoB).error().display(), kInvalid + "unlisted path in installed package: Assets/extra.txt");
  EXPECT_EQ(record()->repositories, std::set<std::string>{kRepoA});
  fs::remove(*project / "Assets/extra.txt");

  // The object is intact again, but its record now names no repository. Verification and
  // installation both refuse it, even for kRepoA, which had installed it.
  ASSERT_TRUE(store_write_inventory_record(store, digest(), InstalledObject{record()->directory, {}}));
  const std::string unvouched = kInvalid + "installed content has no authenticated repository receipt";
  EXPECT_EQ(store_verify_content_object(store, digest()).error().display(), unvouched);
  EXPECT_EQ(install(kRepoA).error().display(), unvouched);

  // With the directory gone, the leftover record no longer blocks anything: the package is
  // installed anew and the record names kRepoB alone.
  fs::remove_all(project->parent_path());
  const auto fresh = install(kRepoB);
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_EQ(record()->repositories, std::set<std::string>{kRepoB}) << "a record of a missing object carries nothing";
}

TEST_F(ContentInstall, RefusalsLeaveNoStage) {
  const std::uint64_t needed = *sum_package_sizes(package.content.inventory);
  ObjectInstallOptions short_of_room;
  // The reported free space is replaced to test the limit exactly: one byte less than the
  // inventory's total is refused, and the exact total is enough at the end of this test.
  short_of_room.free_space = [&](const fs::path&) -> std::expected<std::uint64_t, IoError> { return needed - 1; };
  EXPECT_EQ(install(kRepoA, short_of_room).error().display(), kInvalid + "insufficient space for content package");
  {
    // The install lock belongs to one digest and is separate from the store's maintenance lock,
    // which install() can still obtain here.
    zoq::testing::LockHolder other(store_install_lock_path(store, digest()), true);
    EXPECT_EQ(install(kRepoA).error().display(),
              kInvalid + "package installation is in use: Resource temporarily unavailable (os error 11)");
  }
  zoq::testing::write_file(archive.path, "not a zip");
  EXPECT_EQ(install(kRepoA).error().kind(), DistributionError::Kind::Integrity);
  // Checked once after all three refusals, so a stage or record left by any of them would show.
  EXPECT_TRUE(fs::is_empty(store.objects()));
  EXPECT_FALSE(record());

  // The overwritten file is removed first, so it is not in the way when the archive is built again
  // for the same target.
  fs::remove(archive.path);
  archive = zoq::testing::cached_archive(files, package.content.archive.target, dir / "cache");
  ObjectInstallOptions exactly;
  exactly.free_space = [&](const fs::path&) -> std::expected<std::uint64_t, IoError> { return needed; };
  EXPECT_TRUE(install(kRepoA, exactly));
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Directory iteration has no defined order; sorting lets two listings be compared directly, as the
// kill test does with objects and leases.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The child half of the kill test: installs the content package the parent
// left in ZOQ_TEST_KILL_DIR, from the repository ZOQ_TEST_KILL_REPOSITORY,
// until the kill harness stops it at its point.
TEST(ContentInstallKillChild, DISABLED_Installs) {
  const char* where = std::getenv("ZOQ_TEST_KILL_DIR");
  const char* repository = std::getenv("ZOQ_TEST_KILL_REPOSITORY");
  ASSERT_NE(where, nullptr);
  ASSERT_NE(repository, nullptr);
  // The hook has to be in place before the install below, or the child would run past the point
  // where it should stop.
  ASSERT_TRUE(zoq::testing::install_kill_point_hook());
  const fs::path work(where);
  // The child shares no memory with the parent, so the package is rebuilt from files. The same
  // manifest bytes give the same size and digest, and so the same object as in the parent.
  VerifiedContentPackage package;
  package.bytes = read_bytes(work / "manifest.json");
  package.content = *parse_content_package(package.bytes);
  package.manifest = {read_bytes(work / "manifest-path"), package.bytes.size(), sha256_hex(package.bytes)};
  package.repository = repository;
  const PackageStore store = *ensure_package_store(work / "package-store");
  const VerifiedArchive archive{package.content.archive.target, work / "payload.zip", {}};
  auto lock = open_store_maintenance_lock(store, false);
  ASSERT_TRUE(lock);
  (void)store_install_content_package(store, package, archive, std::move(*lock));
}

TEST_F(ContentInstall, AKillAtEachPointLeavesOnlyWhatTheLeftoverSweepRemovesOrTheNextInstallUses) {
  // What the kill leaves, in the order an install proceeds: a stage alone, a stage with its lease,
  // a finished object that no record names, and a temporary record beside the old one.
  enum class Left { stage, stage_and_lease, orphan_object, temporary_record };
  const struct {
    std::string_view point;
    Left left;
  } cases[] = {{kStoreStagedPoint, Left::stage},
               {kStoreLeaseWrittenPoint, Left::stage_and_lease},
               {kStoreCommittedPoint, Left::orphan_object},
               {kStoreRecordStagedPoint, Left::temporary_record}};
  zoq::testing::write_file(dir / "manifest.json", package.bytes);
  zoq::testing::write_file(dir / "manifest-path", package.manifest.path);
  fs::copy_file(archive.path, dir / "payload.zip");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.point));
    // Each case starts with an empty store, so the counts below belong to one kill only.
    fs::remove_all(store.root);
    store = *ensure_package_store(store.root);
    std::optional<InstalledObject> before;
    if (c.left == Left::temporary_record) {
      // The record of an existing object is being rewritten to add a repository.
      ASSERT_TRUE(install(kRepoA));
      before = record();
    }
    // /proc/self/exe names the running test binary. The child test is disabled in normal runs, so
    // it needs the extra flag as well as the filter.
    const auto killed = zoq::testing::run_until_killed_at(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=ContentInstallKillChild.DISABLED_Installs"},
        std::string(c.point), {"ZOQ_TEST_KILL_DIR=" + dir.path().string(), "ZOQ_TEST_KILL_REPOSITORY=" + kRepoB});
    ASSERT_TRUE(killed.reached) << killed.describe();

    const bool staged = c.left == Left::stage || c.left == Left::stage_and_lease;
    const std::vector<std::string> objects = names_in(store.objects());
    // One entry in every case: a stage, an orphan, or, for the temporary record, the object
    // already installed from kRepoA, which the child reuses.
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].starts_with(kContentStagePrefix), staged) << objects[0];
    // Only the first point comes before the lease is written.
    EXPECT_EQ(names_in(store.leases()).size(), c.left == Left::stage ? 0u : 1u);
    const auto inventory = names_in(store.inventory());
    EXPECT_EQ(std::any_of(inventory.begin(), inventory.end(), [](const std::string& n) { return n.starts_with(".tmp"); }),
              c.left == Left::temporary_record);
    EXPECT_EQ(record(), before) << "the record is the old one, never a part of the new";

    {
      // The sweep is given the exclusive lock. The block ends before the next install, whose
      // shared lock would otherwise be refused.
      const auto exclusive = open_store_maintenance_lock(store, true);
      ASSERT_TRUE(exclusive) << exclusive.error().display();
      const auto swept = store_remove_leftovers(store, *exclusive);
      ASSERT_TRUE(swept) << swept.error().display();
    }
    const std::vector<std::string> kept = names_in(store.objects());
    EXPECT_EQ(kept.size(), staged ? 0u : 1u) << "a stage goes, an object is the maintenance's to judge";
    for (const std::string& name : kept) EXPECT_TRUE(parse_object_directory_name(name)) << name;
    // For a killed stage both lists are empty, so its lease went with it; otherwise one object and
    // one lease share a name.
    EXPECT_EQ(names_in(store.leases()), kept) << "a lease stays only beside its object";
    for (const std::string& name : names_in(store.inventory())) EXPECT_FALSE(name.starts_with(".tmp")) << name;
    EXPECT_EQ(record(), before);

    const auto next = install(kRepoB);
    ASSERT_TRUE(next) << next.error().display();
    const std::string name = next->parent_path().filename();
    // Whether the install reused the old object or made a new one, the record must name the
    // directory it returned.
    EXPECT_EQ(record()->directory.unchecked_text(), parse_object_directory_name(name)->uuid);
    if (c.left == Left::orphan_object) {
      // The sweep kept the orphan, so kept[0] exists. Without a record nothing vouches for it, and
      // the install makes a directory of its own.
      EXPECT_NE(name, kept[0]) << "the orphan is not reused";
    }
  }
}

}  // namespace
}  // namespace zoq::distribution
