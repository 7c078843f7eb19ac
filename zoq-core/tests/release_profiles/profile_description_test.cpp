// Describing every profile of a release against a repository signed by the
// TUF peer and a real package store under a data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "zoq/core/release_profiles/profile_description.hpp"
#include "zoq/distribution/repository/trust_root.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core {
namespace {

namespace dist = distribution;

class ProfileDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::publish_plugin_package(files_, testing::valid_plugin_manifest("org.zoq.physics"),
                                    testing::valid_plugin_artifact(testing::valid_plugin_manifest("org.zoq.physics")));
    testing::publish_content_package(files_,
                                     testing::valid_content_package(dist::ContentKind::sample, "org.zoq.demo", "2.1.0-rc.1"));
    auto docs = testing::valid_content_package(dist::ContentKind::template_, "org.zoq.manual", "1.0.0");
    docs.required_components = {"runtime", "docs"};
    testing::publish_content_package(files_, docs);
    release_ = testing::valid_release_manifest();
    const dist::InstallationProfile starter = release_.profiles.front();
    dist::InstallationProfile manual{"manual", "Manual", {"samples"}, {}, {}};
    manual.content = {{dist::ContentKind::template_, "org.zoq.manual", *dist::parse_plugin_version("1.0.0")}};
    dist::InstallationProfile bare{"bare", "Bare", {"runtime"}, {}, {}};
    release_.profiles = {starter, manual, bare};
  }

  testing::TargetFiles files_;
  dist::ReleaseManifest release_;
  testing::TempDir data_;
};

TEST_F(ProfileDescription, DescribesSuitableProfilesInOrderAndLeavesOutTheOthers) {
  testing::PublishedRepository repository(files_);
  auto repo = repository.mirror();

  auto described = describe_release_profiles(repo, release_, data_.path());
  ASSERT_TRUE(described) << described.error().display();
  // The manual needs docs, outside the samples closure: left out.
  ASSERT_EQ(described->size(), 2u);
  EXPECT_EQ((*described)[0].profile.id, "starter");
  EXPECT_EQ((*described)[0].plugins.size(), 1u);
  EXPECT_GT((*described)[0].download_bytes, 0u);
  // Shown by the package's name; the plan behind an approval keeps its id.
  EXPECT_EQ((*described)[0].content, std::vector<std::string>{"First steps 2.1.0-rc.1"});
  const ReleaseProfileSummary& bare = (*described)[1];
  EXPECT_EQ(bare.profile.id, "bare");
  EXPECT_TRUE(bare.plugins.empty());
  EXPECT_TRUE(bare.content.empty());
  EXPECT_EQ(bare.download_bytes, 0u);
  EXPECT_EQ(bare.installed_bytes, 0u);
  EXPECT_EQ(bare.fingerprint,
            dist::repository::root_identity(profile_fingerprint_head(release_.release_id, release_.build.build_id,
                                                                     release_.profiles[2])));
  EXPECT_TRUE(std::filesystem::is_directory(data_ / "package-store" / "objects"));

  // The single description is the same procedure and keeps the refusal.
  auto single = describe_release_profile(repo, release_, data_.path(), release_.profiles[0]);
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, (*described)[0]);
  auto refused = describe_release_profile(repo, release_, data_.path(), release_.profiles[1]);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid distribution metadata: content package needs Engine component docs");
}

TEST_F(ProfileDescription, AStoreThatCannotBeReadFailsTheCallInsteadOfHidingProfiles) {
  testing::PublishedRepository repository(files_);
  auto repo = repository.mirror();
  // A file where the store's inventory directory belongs is an Invalid
  // error of the store, not an unsuitable profile.
  testing::write_file(data_ / "package-store" / "inventory", "");
  auto described = describe_release_profiles(repo, release_, data_.path());
  ASSERT_FALSE(described);
  EXPECT_NE(described.error().display().find("unexpected local plugin path type: "), std::string::npos)
      << described.error().display();

  // A record that does not parse is met while counting bytes.
  std::filesystem::remove(data_ / "package-store" / "inventory");
  auto starter_only = release_;
  starter_only.profiles.resize(1);
  ASSERT_TRUE(describe_release_profiles(repo, starter_only, data_.path()));
  const std::string digest =
      dist::repository::root_identity(files_.at("content/sample/org.zoq.demo/2.1.0-rc.1/manifest.json"));
  testing::write_file(data_ / "package-store" / "inventory" / (digest + ".json"), "{not json");
  auto broken = describe_release_profiles(repo, starter_only, data_.path());
  EXPECT_FALSE(broken);
}

}  // namespace
}  // namespace zoq::core
