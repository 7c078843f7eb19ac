/*
 * Checks that an installed package can be proved intact, and that a failed proof says what
 * changed. The fixture publishes one plugin and one content package, caches their archives and
 * installs both into a new store, leaving the object directories and digests for the tests. One
 * test damages the installed trees step by step and undoes it again, so its cases can share the
 * same installation. The other pins down the order of refusals, with the maintenance lock coming
 * before the digest, and the need for a receipt in the inventory record.
 */
#include "zoq/distribution/store/package_verification.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "zoq/distribution/store/content_object_install.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/plugin_object_install.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"
#include "zoq/testing/cached_archive.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;
using zoq::testing::TempDir;

const std::string kRepo(64, 'a');
const std::string kInvalid = "invalid distribution metadata: ";

// One installed plugin and one installed content package.
struct PackageVerification : ::testing::Test {
  // Declared first because the store is created inside it; members are destroyed in reverse order,
  // so the directory goes last.
  TempDir dir;
  PackageStore store = *ensure_package_store(dir / "package-store");
  zoq::testing::TargetFiles files;
  fs::path plugin;
  std::string plugin_digest;
  fs::path content;
  std::string content_digest;

  void SetUp() override {
    const auto manifest = zoq::testing::valid_plugin_manifest();
    const auto package = zoq::testing::publish_plugin_package(
        files, manifest, zoq::testing::valid_plugin_artifact(manifest), {}, kRepo);
    const auto plugin_archive = zoq::testing::cached_archive(files, package.artifact.archive.target, dir / "cache");
    plugin = *store_install_plugin_package(store, package, plugin_archive, zoq::testing::valid_build_manifest(), false);
    // A plugin is identified by the digest of its artifact document, not by that of its archive.
    plugin_digest = package.artifact_target.sha256;

    const auto sample = zoq::testing::publish_content_package(
        files, zoq::testing::valid_content_package(ContentKind::template_, "org.zoq.blank", "2.0.0"),
        zoq::testing::default_content_payload(), kRepo);
    const auto content_archive = zoq::testing::cached_archive(files, sample.content.archive.target, dir / "cache");
    // The install returns a path inside the object directory, hence parent_path. The lock is a
    // temporary that lives until the end of this statement and so covers the whole install.
    content = store_install_content_package(store, sample, content_archive, *open_store_maintenance_lock(store, false))
                  ->parent_path();
    // For content the identifying digest is that of the manifest.
    content_digest = sample.manifest.sha256;
  }
};

TEST_F(PackageVerification, ProvesEachInstalledPackageAndNamesWhatChanged) {
  ASSERT_TRUE(store_verify_package(store, plugin_digest));
  ASSERT_TRUE(store_verify_package(store, content_digest));
  // Two different refusals: upper-case letters make a malformed digest, while 64 times "e" is well
  // formed but has no installation behind it.
  EXPECT_EQ(store_verify_package(store, std::string(64, 'A')).error().display(), kInvalid + "invalid package digest");
  EXPECT_EQ(store_verify_package(store, std::string(64, 'e')).error().display(),
            kInvalid + "Package has no current authenticated installation receipt.");

  // Inverts the lowest bit of the first byte. The length stays the same, so only the digest can
  // reveal the change, and a second call restores the file, which is why damage and undo below are
  // the same call. The file must not be empty.
  const auto flip = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    bytes[0] ^= 1;
    // Adds the owner's write permission so the file can be rewritten. It is not taken away again,
    // and verification after the undo must still pass.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    zoq::testing::write_file(file, bytes);
  };
  const fs::path extra = plugin / "Content/extra";
  // The name in the message depends on the part: plugin files are relative to the object
  // directory, content files to its "project" directory, and the artifact document is named by its
  // digest. The added directory is empty, so looking for unlisted files alone would miss it.
  const struct {
    std::function<void()> damage;
    std::function<void()> undo;
    const std::string* digest;
    std::string message;
  } cases[] = {
      {[&] { flip(plugin / "bin/libcore.so"); }, [&] { flip(plugin / "bin/libcore.so"); }, &plugin_digest,
       "target integrity check failed: bin/libcore.so"},
      {[&] { flip(content / "project/Assets/readme.txt"); }, [&] { flip(content / "project/Assets/readme.txt"); },
       &content_digest, "target integrity check failed: Assets/readme.txt"},
      {[&] { flip(plugin / "zoqPluginArtifact.json"); }, [&] { flip(plugin / "zoqPluginArtifact.json"); },
       &plugin_digest, "target integrity check failed: " + plugin_digest},
      {[&] { fs::create_directory(extra); }, [&] { fs::remove(extra); }, &plugin_digest,
       kInvalid + "unlisted path in installed package: Content/extra"},
  };
  for (const auto& c : cases) {
    c.damage();
    const auto verified = store_verify_package(store, *c.digest);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().display(), c.message);
    c.undo();
    // Proves that the undo worked; otherwise the next case could fail because of leftover damage.
    ASSERT_TRUE(store_verify_package(store, *c.digest));
  }

  // Comes last because this damage is not undone.
  fs::remove(plugin / "zoqPluginArtifact.json");
  const auto as_content = store_verify_package(store, plugin_digest);
  ASSERT_FALSE(as_content);
  EXPECT_EQ(as_content.error().kind(), DistributionError::Kind::Io)
      << "without its artifact document a plugin object is read as content: " << as_content.error().display();
}

TEST_F(PackageVerification, NeedsAReceiptAndNeverRunsBesideTheMaintenance) {
  {
    zoq::testing::LockHolder maintenance(store.root / "maintenance.lock", true);
    // The digest is malformed on purpose. Had it been judged first, the error would be of the
    // metadata kind; an Io error shows that the lock was tried before it. The block ends the
    // exclusive hold before the next step.
    const auto refused = store_verify_package(store, std::string(64, 'A'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), DistributionError::Kind::Io) << "the lock comes before the digest";
  }
  zoq::testing::LockHolder beside_an_install(store.root / "maintenance.lock", false);
  const auto record = *store_find_installed_object(store, plugin_digest);
  // Rewrites the record with the same directory but no repositories. The files are untouched, so
  // the refusal below comes from the missing receipt alone.
  ASSERT_TRUE(store_write_inventory_record(store, plugin_digest, InstalledObject{record->directory, {}}));
  EXPECT_EQ(store_verify_package(store, plugin_digest).error().display(),
            kInvalid + "Package has no current authenticated installation receipt.");
  // The shared hold is still in place, so verification can run beside it, and the other package
  // keeps its own receipt.
  EXPECT_TRUE(store_verify_package(store, content_digest));
}

}  // namespace
}  // namespace zoq::distribution
