// The release detail's profile descriptions through the real dispatcher,
// over a release and its packages signed by the TUF peer on a local mirror.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "fake_app.hpp"
#include "lifecycle/distribution_cancel_state.hpp"
#include "recorded_channels.hpp"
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

TEST_F(ReleaseProfilesCommand, DescribedProfilesInstallOnlyWithTheirFingerprint) {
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
  // The content package by its display name, not its identifier.
  EXPECT_EQ(starter["content"], json({"First steps 2.1.0-rc.1"}));
  EXPECT_EQ(starter["plugins"][0]["id"], "org.zoq.physics");

  // The same description as the library's, and the provider lock is free again.
  auto repo = core::open_trusted_repository(application_->paths,
                                            {core::RepositorySource::Kind::Local, signed_.mirror.string()},
                                            signed_.trusted_root, application_->https_client);
  ASSERT_TRUE(repo) << repo.error().display();
  auto described = core::describe_release_profile(*repo, release.manifest, data(), release.manifest.profiles[0]);
  ASSERT_TRUE(described);
  EXPECT_EQ(starter.dump(), json::parse(core::profile_plan_to_json(*described)).dump());
  repo = std::unexpected(core::ProjectError::invalid("closed"));

  // Installing with the approved profile puts its packages into the store
  // first; a fingerprint that does not match is refused before any package.
  auto app = std::make_shared<testing::FakeApp>();
  states_.set_app(app);
  states_.set_distribution_state(std::make_shared<DistributionCancelState>());
  ASSERT_TRUE(lifecycle_->set_preferences(false, true));
  const auto install = [&](json profile) {
    json payload = args;
    payload["expectedSha256"] = detail["sha256"];
    payload["components"] = release.manifest.profiles[0].components;
    payload["maximumInstalledBytes"] = std::uint64_t{1} << 32;
    payload["profile"] = std::move(profile);
    payload["progress"] = {{"__zoq_channel", 1}};
    auto channels = std::make_shared<testing::RecordedChannels>();
    const std::size_t before = log_->snapshot().size();
    EXPECT_TRUE(dispatcher_.dispatch_command(make_request("distribution_install", payload, log_, {}, channels)));
    return std::pair{log_->wait_for(before + 1).back(), channels->frames()};
  };
  const auto [refused, none] = install({{"id", "starter"}, {"fingerprint", std::string(64, '0')}});
  EXPECT_EQ(json::parse(refused.json), error("invalid_input", "The signed profile changed. Review its dependencies again."));
  EXPECT_FALSE(fs::exists(data() / "engines"));

  const auto [installed, frames] = install({{"id", "starter"}, {"fingerprint", starter["fingerprint"]}});
  ASSERT_TRUE(installed.ok) << installed.json;
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), json({{"phase", "profile"}, {"target", "starter"}, {"received", 0}, {"total", 0}}));
  EXPECT_EQ(frames.back()["phase"], "publish");
  EXPECT_EQ(ok("engine_list").size(), 1u);
  // The packages are in the store now: the profile needs nothing more.
  const json again = ok("distribution_release", args);
  EXPECT_EQ(again["profiles"][0]["download_bytes"], 0) << again.dump();
  EXPECT_EQ(again["profiles"][0]["fingerprint"], starter["fingerprint"]);
}

}  // namespace
}  // namespace zoq::desktop
