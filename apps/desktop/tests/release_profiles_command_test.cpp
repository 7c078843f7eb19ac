// The release detail's profile descriptions through the real dispatcher,
// over a release and its packages signed by the TUF peer on a local mirror.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "zoq/core/release_profiles/profile_description.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace zoq::desktop {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace dist = distribution;

class ReleaseProfilesCommand : public testing::CommandFixture {};

TEST_F(ReleaseProfilesCommand, TheReleaseDetailDescribesEachSuitableProfile) {
  if (!fs::exists(zoq::testing::tuf_peer_directory() / "node_modules/@tufjs/models")) GTEST_SKIP();
  zoq::testing::TargetFiles files;
  zoq::testing::publish_plugin_package(
      files, zoq::testing::valid_plugin_manifest("org.zoq.physics"),
      zoq::testing::valid_plugin_artifact(zoq::testing::valid_plugin_manifest("org.zoq.physics")));
  zoq::testing::publish_content_package(
      files, zoq::testing::valid_content_package(dist::ContentKind::sample, "org.zoq.demo", "2.1.0-rc.1"));
  zoq::testing::EngineReleaseOptions options;
  options.profiles = zoq::testing::valid_release_manifest().profiles;
  // Needs a content package nobody signed: left out, not a failure.
  dist::InstallationProfile unsigned_content{"extra", "Extra", {"runtime"}, {}, {}};
  unsigned_content.content = {{dist::ContentKind::template_, "org.zoq.none", *dist::parse_plugin_version("1.0.0")}};
  options.profiles.push_back(unsigned_content);
  const auto release = zoq::testing::write_engine_release(dir_ / "source", options);
  zoq::testing::write_target_files(dir_ / "source", files);
  const auto signed_ = zoq::testing::sign_engine_release(dir_ / "signed", dir_ / "source");

  const json args = {{"repository", {{"kind", "local"}, {"path", signed_.mirror.string()}}},
                     {"trustedRoot", signed_.trusted_root.string()},
                     {"channel", "stable"},
                     {"release", release.manifest.release_id}};
  const json detail = ok("distribution_release", args);
  ASSERT_EQ(detail["profiles"].size(), 1u) << detail.dump();
  const json& starter = detail["profiles"][0];
  EXPECT_EQ(starter["profile"]["id"], "starter");
  EXPECT_EQ(starter["content"], json({"org.zoq.demo 2.1.0-rc.1"}));
  EXPECT_EQ(starter["plugins"][0]["id"], "org.zoq.physics");

  // The same description as the library's, and the provider lock is free again.
  auto repo = core::open_trusted_repository(application_->paths,
                                            {core::RepositorySource::Kind::Local, signed_.mirror.string()},
                                            signed_.trusted_root, application_->https_client);
  ASSERT_TRUE(repo) << repo.error().display();
  auto described = core::describe_release_profile(*repo, release.manifest, data(), release.manifest.profiles[0]);
  ASSERT_TRUE(described);
  EXPECT_EQ(starter.dump(), json::parse(core::profile_plan_to_json(*described)).dump());
}

}  // namespace
}  // namespace zoq::desktop
