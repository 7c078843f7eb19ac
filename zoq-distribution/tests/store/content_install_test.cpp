#include "zoq/distribution/store/content_object_install.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"
#include "zoq/testing/cached_archive.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;
using zoq::testing::TempDir;

const std::string kRepoA(64, 'a');
const std::string kRepoB(64, 'b');
const std::string kInvalid = "invalid distribution metadata: ";

struct ContentInstall : ::testing::Test {
  TempDir dir;
  PackageStore store = *ensure_package_store(dir / "package-store");
  zoq::testing::TargetFiles files;
  VerifiedContentPackage package = zoq::testing::publish_content_package(
      files, zoq::testing::valid_content_package(ContentKind::sample, "org.zoq.firststeps", "1.0.0"),
      zoq::testing::default_content_payload(), kRepoA);
  VerifiedArchive archive = zoq::testing::cached_archive(files, package.content.archive.target, dir / "cache");

  const std::string& digest() const { return package.manifest.sha256; }
  std::optional<InstalledObject> record() { return *store_find_installed_object(store, digest()); }
  std::expected<fs::path, DistributionError> install(const std::string& repository,
                                                     const ObjectInstallOptions& options = {}) {
    VerifiedContentPackage copy = package;
    copy.repository = repository;
    auto lock = open_store_maintenance_lock(store, false);
    if (!lock) return std::unexpected(lock.error());
    auto installed = store_install_content_package(store, copy, archive, std::move(*lock), options);
    EXPECT_TRUE(open_store_maintenance_lock(store, true)) << "the maintenance lock is released on every return";
    return installed;
  }
};

TEST_F(ContentInstall, ANewObjectHoldsTheProjectAndIsThenReusedForEveryRepository) {
  const auto project = install(kRepoB);
  ASSERT_TRUE(project) << project.error().display();
  EXPECT_EQ(project->filename(), "project");
  const std::string name = project->parent_path().filename();
  const auto parsed = parse_object_directory_name(name);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(record(), (InstalledObject{RawPath(parsed->uuid), {kRepoB}})) << "the record holds the UUID text";
  EXPECT_TRUE(fs::exists(store_lease_path(store, name))) << "content objects always have a lease";
  std::ifstream in(*project / "zoqProject", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"name\":\"First steps\"}\n");

  const auto again = install(kRepoA);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(*again, *project);
  EXPECT_EQ(record()->repositories, (std::set<std::string>{kRepoA, kRepoB}));
  EXPECT_EQ(std::distance(fs::directory_iterator(store.objects()), fs::directory_iterator()), 1);

  const auto verified = store_verify_content_object(store, digest());
  ASSERT_TRUE(verified && verified->has_value());
  EXPECT_EQ((*verified)->project, *project);
  EXPECT_EQ((*verified)->content, package.content);
}

TEST_F(ContentInstall, ADamagedOrUnvouchedCopyIsReportedAndNeverReplaced) {
  const auto project = install(kRepoA);
  ASSERT_TRUE(project);
  zoq::testing::write_file(*project / "Assets/extra.txt", "x");
  EXPECT_EQ(install(kRepoB).error().display(), kInvalid + "unlisted path in installed package: Assets/extra.txt");
  EXPECT_EQ(record()->repositories, std::set<std::string>{kRepoA});
  fs::remove(*project / "Assets/extra.txt");

  ASSERT_TRUE(store_write_inventory_record(store, digest(), InstalledObject{record()->directory, {}}));
  const std::string unvouched = kInvalid + "installed content has no authenticated repository receipt";
  EXPECT_EQ(store_verify_content_object(store, digest()).error().display(), unvouched);
  EXPECT_EQ(install(kRepoA).error().display(), unvouched);

  fs::remove_all(project->parent_path());
  const auto fresh = install(kRepoB);
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_EQ(record()->repositories, std::set<std::string>{kRepoB}) << "a record of a missing object carries nothing";
}

TEST_F(ContentInstall, RefusalsLeaveNoStage) {
  const std::uint64_t needed = *sum_package_sizes(package.content.inventory);
  ObjectInstallOptions short_of_room;
  short_of_room.free_space = [&](const fs::path&) -> std::expected<std::uint64_t, IoError> { return needed - 1; };
  EXPECT_EQ(install(kRepoA, short_of_room).error().display(), kInvalid + "insufficient space for content package");
  {
    zoq::testing::LockHolder other(store_install_lock_path(store, digest()), true);
    EXPECT_EQ(install(kRepoA).error().display(),
              kInvalid + "package installation is in use: Resource temporarily unavailable (os error 11)");
  }
  zoq::testing::write_file(archive.path, "not a zip");
  EXPECT_EQ(install(kRepoA).error().kind(), DistributionError::Kind::Integrity);
  EXPECT_TRUE(fs::is_empty(store.objects()));
  EXPECT_FALSE(record());

  fs::remove(archive.path);
  archive = zoq::testing::cached_archive(files, package.content.archive.target, dir / "cache");
  ObjectInstallOptions exactly;
  exactly.free_space = [&](const fs::path&) -> std::expected<std::uint64_t, IoError> { return needed; };
  EXPECT_TRUE(install(kRepoA, exactly));
}

}  // namespace
}  // namespace zoq::distribution
