#include "zoq/distribution/store/store_maintenance_lock.hpp"

#include <gtest/gtest.h>

#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

TEST(StoreMaintenanceLock, SharedHoldersExcludeTheExclusiveOneAndBackWithoutWaiting) {
  zoq::testing::TempDir dir;
  const auto root = package_store_root(dir.path() / "data");
  EXPECT_EQ(root, dir.path() / "data" / "package-store");
  {
    auto first = open_store_maintenance_lock(root, false);
    auto second = open_store_maintenance_lock(root, false);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "maintenance.lock"));
    const auto exclusive = open_store_maintenance_lock(root, true);
    ASSERT_FALSE(exclusive);
    EXPECT_EQ(exclusive.error().display(), "distribution I/O: Resource temporarily unavailable (os error 11)");
  }
  {
    auto exclusive = open_store_maintenance_lock(root, true);
    ASSERT_TRUE(exclusive);
    EXPECT_FALSE(open_store_maintenance_lock(root, false));
  }
  EXPECT_TRUE(open_store_maintenance_lock(root, false));
}

}  // namespace
}  // namespace zoq::distribution
