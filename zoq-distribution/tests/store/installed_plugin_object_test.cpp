/*
 * Covers two uses of an installed plugin object: reading its documents back from disk against a
 * digest, and deciding whether one object depends on another. The first test writes a matching
 * artifact document and manifest into a directory, then breaks the match from either side. The
 * second works on descriptions in memory, each copied from a working dependant with one property
 * changed, so every refusal has a single cause.
 */
#include "zoq/distribution/store/installed_plugin_object.hpp"

#include <gtest/gtest.h>

#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

using zoq::testing::TempDir;
using zoq::testing::write_file;

TEST(InstalledPluginObject, ReadsTheObjectsDocumentsAgainstItsDigest) {
  TempDir dir;
  const auto object = std::filesystem::canonical(dir.path());
  const auto manifest = zoq::testing::valid_plugin_manifest();
  auto artifact = zoq::testing::valid_plugin_artifact(manifest);
  // The manifest is serialized first because the artifact records the size and sha256 of exactly
  // these bytes.
  const std::string manifest_bytes = write_compact_json(manifest);
  artifact.plugin_manifest.size = manifest_bytes.size();
  artifact.plugin_manifest.sha256 = sha256_hex(manifest_bytes);
  const auto package = zoq::testing::make_plugin_package(manifest, artifact, std::string(64, '1'));
  write_file(object / "zoqPluginArtifact.json", package.artifact_bytes);
  write_file(object / package.artifact.plugin_manifest.path, package.manifest_bytes);
  // The digest of the artifact document identifies the object; the manifest is then checked
  // through the entry inside that document.
  const std::string digest = package.artifact_target.sha256;
  const auto read = read_installed_plugin_object(object, digest);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->artifact, package.artifact);
  EXPECT_EQ(read->metadata_bytes, package.artifact_bytes.size() + package.manifest_bytes.size());
  EXPECT_EQ(read_installed_plugin_object(object, std::string(64, '0')).error().display(),
            "target integrity check failed: " + std::string(64, '0'));
  // A trailing space leaves the JSON meaning alone but changes size and hash, so the manifest is
  // held to its bytes and the error names its path.
  write_file(object / package.artifact.plugin_manifest.path, package.manifest_bytes + " ");
  EXPECT_EQ(read_installed_plugin_object(object, digest).error().display(),
            "target integrity check failed: " + package.artifact.plugin_manifest.path);
}

TEST(InstalledPluginObject, DependantsKeepOnlyOtherCompatibleObjectsInRange) {
  const auto base = zoq::testing::make_plugin_package(zoq::testing::valid_plugin_manifest("org.zoq.base"), "r");
  auto user = zoq::testing::make_plugin_package(zoq::testing::valid_plugin_manifest("org.zoq.user"), "r");
  const auto describe = [](const VerifiedPluginPackage& p, std::string name, bool current) {
    return InstalledObjectDescription{std::move(name), current, InstalledPluginObject{p.artifact, p.manifest, 0}};
  };
  // The range admits only the base's own version, so the target is in range for both kinds of
  // dependency.
  VersionRange exact_base;
  exact_base.exact = base.artifact.version;
  auto by_package = describe(user, "user", true);
  by_package.plugin->artifact.dependencies.push_back({base.artifact.package, exact_base});
  auto by_plugin = describe(user, "user", true);
  // This dependency names the plugin rather than the package, and being optional does not stop it
  // from counting.
  by_plugin.plugin->manifest.dependencies.push_back({base.artifact.plugin, exact_base, DependencyMode::optional, {}});
  auto incompatible = by_plugin;
  incompatible.plugin->manifest.dependencies.back().mode = DependencyMode::incompatible;
  auto other_target = by_package;
  other_target.plugin->artifact.native.abi += "-other";
  auto not_current = by_package;
  not_current.current = false;
  const auto target = describe(base, "base", false);
  // The object now requires its own package at its own version, so the range matches and only the
  // rule against self-dependence can refuse it.
  auto self = by_package;
  self.plugin->artifact.dependencies.back().package = user.artifact.package;
  VersionRange exact_user;
  exact_user.exact = user.artifact.version;
  self.plugin->artifact.dependencies.back().version = exact_user;
  // A description without plugin data can be neither dependant nor dependency, as the last two
  // checks show.
  const InstalledObjectDescription content{"content", true, std::nullopt};

  EXPECT_TRUE(installed_object_depends_on(by_package, target));
  EXPECT_TRUE(installed_object_depends_on(by_plugin, target));
  EXPECT_FALSE(installed_object_depends_on(incompatible, target));
  EXPECT_FALSE(installed_object_depends_on(other_target, target));
  EXPECT_TRUE(installed_object_depends_on(not_current, target)) << "a non-current copy may still be prepared";
  EXPECT_FALSE(installed_object_depends_on(self, self)) << "never its own dependant";
  EXPECT_FALSE(installed_object_depends_on(content, target));
  EXPECT_FALSE(installed_object_depends_on(by_package, content));
}

}  // namespace
}  // namespace zoq::distribution
