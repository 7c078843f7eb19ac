/*
 * Checks the locks that guard a package store: one maintenance lock for the whole store, held by
 * several sharers or one exclusive holder, and one install lock per package digest. Conflicts are
 * provoked both between two opens in this process and against a LockHolder. A lock lasts as long
 * as the value returned for it, so the nested scopes and the reset to an empty value decide when
 * it is free again.
 */
#include "zoq/distribution/store/store_maintenance_lock.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "zoq/distribution/store/package_store.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

using zoq::testing::LockHolder;
using zoq::testing::TempDir;

// Text of EAGAIN on Linux, which a non-blocking lock attempt returns when the lock is taken.
constexpr const char* kHeld = "distribution I/O: Resource temporarily unavailable (os error 11)";

// Two opens within one process conflict here, so the lock belongs to the opened file and not to
// the process, as a classic fcntl record lock would.
TEST(StoreMaintenanceLock, SharedHoldersExcludeTheExclusiveOneAndBackWithoutWaiting) {
  zoq::testing::TempDir dir;
  const auto root = package_store_root(dir.path() / "data");
  EXPECT_EQ(root, dir.path() / "data" / "package-store");
  {
    auto first = open_store_maintenance_lock(root, false);
    auto second = open_store_maintenance_lock(root, false);
    ASSERT_TRUE(first && second);
    // The test creates no folder itself; once a lock is held, the store root and the lock file
    // exist.
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "maintenance.lock"));
    const auto exclusive = open_store_maintenance_lock(root, true);
    ASSERT_FALSE(exclusive);
    EXPECT_EQ(exclusive.error().display(), kHeld);
  }
  {
    auto exclusive = open_store_maintenance_lock(root, true);
    ASSERT_TRUE(exclusive);
    EXPECT_FALSE(open_store_maintenance_lock(root, false));
  }
  // The lock file is still there from the earlier scopes. Its presence does not count as a hold.
  EXPECT_TRUE(open_store_maintenance_lock(root, false));
}

TEST(StoreMaintenanceLock, ConflictsWithAnotherProcessInBothDirections) {
  TempDir dir;
  const auto store = ensure_package_store(dir / "package-store");
  ASSERT_TRUE(store);
  {
    LockHolder shared(store->root / "maintenance.lock", false);
    EXPECT_TRUE(open_store_maintenance_lock(*store, false));
    const auto exclusive = open_store_maintenance_lock(*store, true);
    ASSERT_FALSE(exclusive);
    EXPECT_EQ(exclusive.error().display(), kHeld);
  }
  {
    LockHolder exclusive(store->root / "maintenance.lock", true);
    const auto shared = open_store_maintenance_lock(*store, false);
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().display(), kHeld);
  }
}

TEST(StoreMaintenanceLock, ALockFileThatIsNoPlainFileIsRefusedAndNeverOpened) {
  for (const char* kind : {"directory", "link", "fifo"}) {
    TempDir dir;
    const auto store = ensure_package_store(dir / "package-store");
    ASSERT_TRUE(store);
    const auto lock = store->root / "maintenance.lock";
    if (std::string_view(kind) == "directory") std::filesystem::create_directory(lock);
    // The link points at a name that does not exist. Opening through it with creation allowed
    // would make that file, which the last check of the round would reveal.
    if (std::string_view(kind) == "link") std::filesystem::create_symlink(dir / "elsewhere", lock);
    if (std::string_view(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    }
    // Both modes must refuse alike, before the open: opening a fifo could block.
    for (const bool exclusive : {false, true}) {
      const auto refused = open_store_maintenance_lock(*store, exclusive);
      ASSERT_FALSE(refused) << kind;
      EXPECT_EQ(refused.error().display(),
                "invalid distribution metadata: unexpected local plugin path type: " + lock.string())
          << kind;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  }
}

TEST(StorePackageInstallLock, IsPerDigestAndHeldLocksFailAtOnceWithTheirText) {
  TempDir dir;
  const auto store = ensure_package_store(dir / "package-store");
  ASSERT_TRUE(store);
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  auto first = store_lock_package_install(store_install_lock_path(*store, a));
  ASSERT_TRUE(first);
  EXPECT_EQ(store_install_lock_path(*store, a), store->root / "inventory" / (a + ".lock"));
  const auto second = store_lock_package_install(store_install_lock_path(*store, a));
  ASSERT_FALSE(second);
  // A busy install lock is reported as Invalid with its own wording, whereas a busy maintenance
  // lock above shows up as an I/O error.
  EXPECT_EQ(second.error().kind(), DistributionError::Kind::Invalid);
  EXPECT_EQ(second.error().display(),
            "invalid distribution metadata: package installation is in use: Resource temporarily unavailable (os "
            "error 11)");
  EXPECT_TRUE(store_lock_package_install(store_install_lock_path(*store, b)));
  // Assigning an empty value releases the lock, so the holder below can take it.
  first = {};
  {
    LockHolder other(store_install_lock_path(*store, a), true);
    const auto held = store_lock_package_install(store_install_lock_path(*store, a));
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind(), DistributionError::Kind::Invalid);
  }
  EXPECT_TRUE(store_lock_package_install(store_install_lock_path(*store, a)));
}

}  // namespace
}  // namespace zoq::distribution
