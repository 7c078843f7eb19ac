/*
 * Covers two kinds of small files in the store: pins, which are named by a package digest, and
 * leases, which are named like an object directory and can be held by one party at a time. The
 * fixture starts from an empty store, and install() adds the least that counts as an installed
 * package. The pin tests go through store_set_pin and then look into the pins directory. The lease
 * tests put various things at a lease's name and tell apart three outcomes: a lease, no lease, or
 * an error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/object_lease.hpp"
#include "zoq/distribution/store/store_pin.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/open_file_holder.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

using zoq::testing::TempDir;

const std::string kDigest(64, 'd');
const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct PinsAndLeases : ::testing::Test {
  TempDir dir;
  PackageStore store = *ensure_package_store(dir / "package-store");
  // Creates an empty object directory and a record that points to it; no package files are needed.
  // It returns void because ASSERT_TRUE requires that, and a failure there leaves this function
  // but not the calling test.
  void install(std::set<std::string> repositories) {
    std::filesystem::create_directory(store_object_path(store, kDigest, kUuid));
    // The record keeps only the UUID part of the directory name; the digest is the key it is
    // stored under.
    ASSERT_TRUE(store_write_inventory_record(store, kDigest, InstalledObject{RawPath(kUuid), std::move(repositories)}));
  }
};

TEST_F(PinsAndLeases, PinsNeedAnInstalledPackageAndUnpinsNeverDo) {
  EXPECT_EQ(store_set_pin(store, kDigest, true).error().display(),
            "invalid distribution metadata: only installed packages can be pinned");
  EXPECT_TRUE(store_set_pin(store, kDigest, false)) << "unpinning what was never pinned";
  // Unpinning is lenient about missing packages, not about spelling: the same digest in upper case
  // is refused.
  EXPECT_EQ(store_set_pin(store, std::string(64, 'D'), false).error().display(),
            "invalid distribution metadata: invalid package digest");
  install({});  // no receipt needed
  ASSERT_TRUE(store_set_pin(store, kDigest, true));
  // Pinning twice succeeds although the marker already exists, and the marker stays empty.
  ASSERT_TRUE(store_set_pin(store, kDigest, true));
  EXPECT_EQ(std::filesystem::file_size(store.pins() / kDigest), 0u);
  // Removes the object but leaves its record and pin, so the unpin below cannot rely on the
  // package being there.
  std::filesystem::remove_all(store_object_path(store, kDigest, kUuid));
  ASSERT_TRUE(store_set_pin(store, kDigest, false)) << "a package no longer installed is unpinned";
  EXPECT_FALSE(std::filesystem::exists(store.pins() / kDigest));
}

TEST_F(PinsAndLeases, PinChangesWaitForNobody) {
  install({std::string(64, '1')});
  // Even a shared hold is enough to refuse a pin change. The holder lives until the end of the
  // test, so a call that waited for it would hang.
  zoq::testing::LockHolder shared(store.root / "maintenance.lock", false);
  const auto refused = store_set_pin(store, kDigest, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DistributionError::Kind::Io);
  EXPECT_FALSE(std::filesystem::exists(store.pins() / kDigest));
}

// Below the open leases directory: the same answers and texts as by path,
// for every kind of thing at a lease's name.
TEST_F(PinsAndLeases, ALeaseTakenBelowTheOpenLeasesDirectoryIsTheLeaseTakenByPath) {
  CheckedDirectories checked;
  const auto leases = CheckedDirectory::open(store.leases(), checked);
  ASSERT_TRUE(leases) << leases.error().display();
  zoq::testing::write_file(store.leases() / "free", "");
  zoq::testing::write_file(store.leases() / "held", "");
  // The link's target exists and is a regular file, so the link itself must be the reason for the
  // refusal.
  zoq::testing::write_file(dir / "elsewhere", "");
  std::filesystem::create_directory(store.leases() / "directory");
  std::filesystem::create_symlink(dir / "elsewhere", store.leases() / "link");
  ASSERT_EQ(::mkfifo((store.leases() / "fifo").c_str(), 0600), 0);
  // Keeps "held" open until the test ends, so both ways of asking below meet the same state.
  zoq::testing::OpenFileHolder host(store.leases() / "held");
  // "none" is a successful answer without a lease, kept apart from an error; both a held and a
  // missing file give it.
  const auto outcome = [](const std::expected<std::optional<FileLease>, DistributionError>& taken) {
    return !taken ? taken.error().display() : taken->has_value() ? std::string("taken") : std::string("none");
  };
  const std::map<std::string, std::string> expected{
      {"free", "taken"},
      {"held", "none"},
      {"missing", "none"},
      {"directory", "invalid distribution metadata: unexpected local plugin path type: " +
                        (store.leases() / "directory").string()},
      {"link", "invalid distribution metadata: unexpected local plugin path type: " + (store.leases() / "link").string()},
      {"fifo", "invalid distribution metadata: unexpected local plugin path type: " + (store.leases() / "fifo").string()},
  };
  for (const auto& [name, answer] : expected) {
    // The lease taken here is a temporary that ends with this statement. If it lived longer, the
    // next line would find "free" already held and get "none".
    EXPECT_EQ(outcome(try_take_object_lease(*leases, name)), answer) << name;
    EXPECT_EQ(outcome(try_take_object_lease(store.leases() / name)), answer) << name;
  }
}

TEST_F(PinsAndLeases, ALeaseIsGivenOnlyWhenNoOtherProcessHoldsItsFile) {
  const auto lease = store_lease_path(store, kDigest + "-" + kUuid);
  auto missing = try_take_object_lease(lease);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value()) << "a legacy object has no lease file";
  zoq::testing::write_file(lease, "");
  {
    // The block closes the holder's file again, so that the lease can be taken afterwards.
    zoq::testing::OpenFileHolder host(lease);
    const auto held = try_take_object_lease(lease);
    ASSERT_TRUE(held) << held.error().display();
    EXPECT_FALSE(held->has_value()) << "the host holds it";
  }
  auto free = try_take_object_lease(lease);
  ASSERT_TRUE(free && free->has_value());
  // The first lease is still alive in this same process, so a second attempt gets none rather than
  // a second lease.
  const auto twice = try_take_object_lease(lease);
  ASSERT_TRUE(twice);
  EXPECT_FALSE(twice->has_value());
  // Gives the lease up before its file is replaced below.
  free->reset();

  std::filesystem::remove(lease);
  std::filesystem::create_directory(lease);
  EXPECT_EQ(try_take_object_lease(lease).error().display(),
            "invalid distribution metadata: unexpected local plugin path type: " + lease.string());
  std::filesystem::remove(lease);
  // Nothing exists at "elsewhere" in this test, so the link dangles. It is still refused for its
  // type and not treated as a missing lease, because the link is not followed.
  std::filesystem::create_symlink(dir / "elsewhere", lease);
  EXPECT_EQ(try_take_object_lease(lease).error().display(),
            "invalid distribution metadata: unexpected local plugin path type: " + lease.string());
}

}  // namespace
}  // namespace zoq::distribution
