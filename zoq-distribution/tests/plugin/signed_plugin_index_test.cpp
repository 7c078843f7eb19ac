// Signed plugin artifacts, indexes and catalogs, read from repositories
// signed by the TUF peer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/distribution/plugin/signed_plugin_index.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"

namespace zoq::distribution {
namespace {

using testing::PluginPublication;
using testing::TargetFiles;

template <class T>
std::string outcome(const std::expected<T, DistributionError>& result) {
  return result ? "ok" : result.error().display();
}

std::string paths(const std::expected<std::vector<VerifiedPluginPackage>, DistributionError>& packages) {
  if (!packages) return packages.error().display();
  std::string out;
  for (const auto& p : packages.value()) out += p.artifact_target.path + ";";
  return out;
}

// `id` published for build `build` (the namespace directory follows it).
VerifiedPluginPackage publish(TargetFiles& files, const std::string& id, const std::string& build = "zoq-1.2.3",
                              const PluginPublication& options = {}) {
  PluginManifest manifest = testing::valid_plugin_manifest(id);
  PluginArtifact artifact = testing::valid_plugin_artifact(manifest);
  artifact.native.engine_build = build;
  const std::string directory = "plugins/artifacts/" + build + "/" + artifact.artifact + "/";
  artifact.plugin_manifest.path = directory + "plugin.json";
  artifact.archive.target.path = directory + "payload.zip";
  return testing::publish_plugin_package(files, std::move(manifest), std::move(artifact), options);
}

TEST(SignedPluginIndex, IndexAndCatalogOfABuild) {
  TargetFiles files;
  VerifiedPluginPackage terrain = publish(files, "org.zoq.terrain");
  VerifiedPluginPackage water = publish(files, "org.zoq.water");
  publish(files, "org.zoq.sky", "zoq-2.0.0");
  // Same build identifier, another ABI: in the index, not in the catalog.
  PluginManifest manifest = testing::valid_plugin_manifest("org.zoq.fog");
  PluginArtifact other_abi = testing::valid_plugin_artifact(manifest);
  other_abi.native.abi = "other-abi";
  testing::publish_plugin_package(files, manifest, other_abi);
  testing::PublishedRepository published(files);
  auto repo = published.mirror();
  const BuildManifest build = testing::valid_build_manifest();

  EXPECT_EQ(paths(load_signed_plugin_index(repo, build, false)),
            "plugins/artifacts/zoq-1.2.3/fog-linux/artifact.json;plugins/artifacts/zoq-1.2.3/terrain-linux/artifact.json;"
            "plugins/artifacts/zoq-1.2.3/water-linux/artifact.json;");
  EXPECT_EQ(paths(load_signed_plugin_index(repo, build, true)),
            "plugins/artifacts/zoq-1.2.3/fog-linux/artifact.json;plugins/artifacts/zoq-1.2.3/terrain-linux/artifact.json;"
            "plugins/artifacts/zoq-1.2.3/water-linux/artifact.json;plugins/artifacts/zoq-2.0.0/sky-linux/artifact.json;");
  auto catalog = load_signed_plugin_catalog(repo, build);
  ASSERT_TRUE(catalog) << catalog.error().display();
  terrain.repository = water.repository = published.root_digest();
  EXPECT_EQ(*catalog, (std::vector{terrain, water}));
  EXPECT_EQ(clone_verified_plugin_package(catalog->front()),
            (LockedArtifact{"org.zoq.terrain", "terrain", "terrain-linux", terrain.artifact_target,
                            {Provenance::trusted_tuf, published.root_digest()}}));

  TargetFiles nothing{{"catalog/readme.txt", "none"}};
  testing::PublishedRepository empty(nothing);
  auto empty_repo = empty.mirror();
  EXPECT_EQ(paths(load_signed_plugin_index(empty_repo, build, true)), "");
  EXPECT_EQ(paths(load_signed_plugin_catalog(empty_repo, build)), "");
}

TEST(SignedPluginIndex, RefusedRepositories) {
  const std::string prefix = "invalid distribution metadata: ";
  struct Case {
    std::string name;
    std::function<void(TargetFiles&)> publish;
    std::string expected;
  } cases[] = {
      {"manifest of another version",
       [](TargetFiles& f) {
         PluginManifest manifest = testing::valid_plugin_manifest("org.zoq.terrain", "1.0.0+b");
         PluginArtifact artifact = testing::valid_plugin_artifact(testing::valid_plugin_manifest("org.zoq.terrain"));
         testing::publish_plugin_package(f, manifest, artifact);
       },
       prefix + "signed plugin artifact and manifest identities differ"},
      {"manifest of another plugin",
       [](TargetFiles& f) {
         PluginManifest manifest = testing::valid_plugin_manifest("org.zoq.water");
         PluginArtifact artifact = testing::valid_plugin_artifact(testing::valid_plugin_manifest("org.zoq.terrain"));
         testing::publish_plugin_package(f, manifest, artifact);
       },
       prefix + "signed plugin artifact and manifest identities differ"},
      {"artifact.json in another directory",
       [](TargetFiles& f) {
         PluginPublication options;
         options.artifact_path = "plugins/artifacts/zoq-1.2.3/elsewhere/artifact.json";
         publish(f, "org.zoq.terrain", "zoq-1.2.3", options);
       },
       prefix + "plugin targets do not match the signed artifact namespace"},
      {"stored under another build",
       [](TargetFiles& f) {
         PluginPublication options;
         options.artifact_path = "plugins/artifacts/zoq-1.2.3/terrain-linux/artifact.json";
         publish(f, "org.zoq.terrain", "zoq-9.9.9", options);
       },
       prefix + "plugin targets do not match the signed artifact namespace"},
      {"payload in another directory",
       [](TargetFiles& f) {
         PluginManifest manifest = testing::valid_plugin_manifest("org.zoq.terrain");
         PluginArtifact artifact = testing::valid_plugin_artifact(manifest);
         artifact.archive.target.path = "plugins/artifacts/zoq-1.2.3/shared/payload.zip";
         testing::publish_plugin_package(f, manifest, artifact);
       },
       prefix + "plugin targets do not match the signed artifact namespace"},
      {"payload signed with other bytes",
       [](TargetFiles& f) {
         auto package = publish(f, "org.zoq.terrain");
         f[package.artifact.archive.target.path] += "x";
       },
       "integrity"},
      {"payload missing",
       [](TargetFiles& f) {
         auto package = publish(f, "org.zoq.terrain");
         f.erase(package.artifact.archive.target.path);
       },
       prefix + "target is absent from top-level signed metadata: plugins/artifacts/zoq-1.2.3/terrain-linux/payload.zip"},
  };
  for (const auto& c : cases) {
    TargetFiles files;
    c.publish(files);
    testing::PublishedRepository published(files);
    testing::HttpsServer server(published.directory());
    auto repo = published.https(server);
    server.clear_requests();
    auto index = load_signed_plugin_index(repo, testing::valid_build_manifest(), true);
    if (c.expected == "integrity") {
      ASSERT_FALSE(index) << c.name;
      EXPECT_EQ(index.error().kind(), DistributionError::Kind::Integrity) << c.name;
    } else {
      EXPECT_EQ(paths(index), c.expected) << c.name;
    }
    for (const auto& request : server.requests())
      EXPECT_EQ(request.path.find("payload.zip"), std::string::npos) << c.name << " fetched " << request.path;
  }
}

TEST(SignedPluginIndex, ABadBuildIdentifierReadsNothing) {
  TargetFiles files;
  publish(files, "org.zoq.terrain");
  testing::PublishedRepository published(files);
  testing::HttpsServer server(published.directory());
  auto repo = published.https(server);
  server.clear_requests();
  BuildManifest build = testing::valid_build_manifest();
  build.build_id = "../zoq";
  for (bool others : {false, true}) EXPECT_NE(paths(load_signed_plugin_index(repo, build, others)), "");
  EXPECT_TRUE(server.requests().empty());
}

// Four packages whose documents fill the budget exactly, then one byte more.
TEST(SignedPluginIndex, MetadataBudgetIsExactly64MiB) {
  for (std::size_t extra : {0, 1}) {
    TargetFiles files;
    std::size_t spent = 0;
    std::vector<PluginPublication> options(4);
    for (int i = 0; i < 4; ++i) {
      // Measure unpadded, then pad to a quarter of the budget.
      TargetFiles probe;
      auto plain = publish(probe, "org.zoq.p" + std::to_string(i));
      options[i].artifact_padding =
          plugin_index_metadata_budget / 4 - plain.artifact_bytes.size() - plain.manifest_bytes.size() + (i == 3 ? extra : 0);
      auto padded = publish(files, "org.zoq.p" + std::to_string(i), "zoq-1.2.3", options[i]);
      spent += padded.artifact_bytes.size() + padded.manifest_bytes.size();
    }
    ASSERT_EQ(spent, plugin_index_metadata_budget + extra);
    testing::PublishedRepository published(files);
    auto repo = published.mirror();
    auto index = load_signed_plugin_index(repo, testing::valid_build_manifest(), false);
    if (extra == 0) {
      ASSERT_TRUE(index) << index.error().display();
      EXPECT_EQ(index->size(), 4u);
    } else {
      EXPECT_EQ(paths(index), "invalid distribution metadata: plugin catalog exceeds its metadata budget");
    }
  }
}

TEST(SignedPluginIndex, AtMost4096Artifacts) {
  TargetFiles files;
  for (int i = 0; i < 4096; ++i) publish(files, "org.zoq.p" + std::to_string(i));
  files["plugins/artifacts/zoq-2.0.0/extra/artifact.json"] = "{}";
  testing::PublishedRepository published(files);
  auto repo = published.mirror();
  auto own = load_signed_plugin_index(repo, testing::valid_build_manifest(), false);
  ASSERT_TRUE(own) << own.error().display();
  EXPECT_EQ(own->size(), 4096u);
  EXPECT_EQ(paths(load_signed_plugin_index(repo, testing::valid_build_manifest(), true)),
            "invalid distribution metadata: signed target selection exceeds its count limit");
}

TEST(SignedPluginIndex, LockedArtifactIsReadAgainExactly) {
  TargetFiles files;
  VerifiedPluginPackage terrain = publish(files, "org.zoq.terrain");
  testing::PublishedRepository published(files);
  auto repo = published.mirror();
  terrain.repository = published.root_digest();
  const LockedArtifact locked = clone_verified_plugin_package(terrain);
  const PluginVersion version = terrain.artifact.version;

  auto read = read_locked_plugin_artifact(repo, locked, version);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, terrain);

  const std::string prefix = "invalid distribution metadata: ";
  LockedArtifact other_root = locked;
  other_root.provenance.repository = std::string(64, 'e');
  LockedArtifact local = locked;
  local.provenance = {Provenance::explicit_local, std::nullopt};
  LockedArtifact other_package = locked;
  other_package.package = "terrain2";
  PluginVersion with_build = version;
  with_build.build = "b";
  EXPECT_EQ(outcome(read_locked_plugin_artifact(repo, other_root, version)),
            prefix + "locked plugin artifact belongs to a different trust root");
  EXPECT_EQ(outcome(read_locked_plugin_artifact(repo, local, version)),
            prefix + "locked plugin artifact belongs to a different trust root");
  EXPECT_EQ(outcome(read_locked_plugin_artifact(repo, other_package, version)),
            prefix + "signed plugin artifact differs from the exact lock selection");
  EXPECT_EQ(outcome(read_locked_plugin_artifact(repo, locked, with_build)),
            prefix + "signed plugin artifact differs from the exact lock selection");
}

}  // namespace
}  // namespace zoq::distribution
