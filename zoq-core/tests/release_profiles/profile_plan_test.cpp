// Planning release profiles against repositories signed by the TUF peer.
#include <gtest/gtest.h>

#include <set>
#include <stop_token>
#include <string>

#include "zoq/core/release_profiles/profile_plan.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/repository/trust_root.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"

namespace zoq::core {
namespace {

namespace dist = distribution;
using dist::repository::root_identity;

// What publish_starter signed, kept so that tests can work out expected digests and sizes from the
// packages themselves.
struct Published {
  dist::VerifiedPluginPackage physics;
  dist::VerifiedContentPackage demo;
};

// Publishes the two packages that the starter profile of valid_release_manifest() asks for. The
// parameters alter the sample alone: another name gives its manifest another digest, and other
// components can make the plan refuse it. The plugin is the same on each call.
Published publish_starter(testing::TargetFiles& files, std::string name = "First steps",
                          std::vector<std::string> components = {"runtime"}) {
  Published out;
  out.physics = testing::publish_plugin_package(files, testing::valid_plugin_manifest("org.zoq.physics"),
                                                testing::valid_plugin_artifact(testing::valid_plugin_manifest("org.zoq.physics")));
  auto content = testing::valid_content_package(dist::ContentKind::sample, "org.zoq.demo", "2.1.0-rc.1");
  content.name = std::move(name);
  content.required_components = std::move(components);
  out.demo = testing::publish_content_package(files, content);
  return out;
}

// Stands in for the package store when a plan asks which objects are already there. The set is
// captured by value because the query outlives the argument it was made from. It never reports an
// error, and an empty set means that nothing is held.
AuthenticatedObjectQuery holding(std::set<std::string> digests) {
  return [digests](std::string_view digest) -> std::expected<bool, dist::DistributionError> {
    return digests.contains(std::string(digest));
  };
}

TEST(ProfilePlan, FingerprintIsTheDigestOfTheArrayTheLockAndTheContent) {
  // The two empty lists at the end are plugins and content. With neither, there is no lock and no
  // content digest to add to the head.
  dist::InstallationProfile bare{"bare", "Bare \"engine\"", {"runtime"}, {}, {}};
  const std::string head = profile_fingerprint_head("zoq-1.2.3", "zoq-1.2.3", bare);
  // The head is a compact JSON array of release id, build id and profile. Quotes in the name are
  // escaped, and the empty plugin and content lists are left out of the text.
  EXPECT_EQ(head,
            R"(["zoq-1.2.3","zoq-1.2.3",{"id":"bare","name":"Bare \"engine\"","components":["runtime"]}])");
  EXPECT_EQ(profile_fingerprint(head, {}), root_identity(head));
  const std::string a(64, 'a'), b(64, 'b');
  // The digests follow the head directly, with no separator. Two of them add 64 + 64 = 128
  // characters to the hashed text, and their order matters.
  EXPECT_EQ(profile_fingerprint(head, {a, b}), root_identity(head + a + b));
  dist::InstallationProfile renamed = bare;
  // Nothing but the display name differs, and that is enough to need a new approval.
  renamed.name = "Bare";
  EXPECT_NE(profile_fingerprint(profile_fingerprint_head("zoq-1.2.3", "zoq-1.2.3", renamed), {}),
            profile_fingerprint(head, {}));
}

TEST(ProfilePlan, AStopEndsThePlanBeforeItsNextSignedRead) {
  testing::TargetFiles files;
  publish_starter(files);
  testing::PublishedRepository repository(files);
  auto repo = repository.mirror();
  const dist::ReleaseManifest release = testing::valid_release_manifest();
  std::stop_source stop;
  // Requested before planning starts, so the outcome does not depend on timing.
  stop.request_stop();
  auto planned = plan_release_profile(repo, release, release.profiles.front(), holding({}),
                                      dist::DownloadStop(stop.get_token()));
  ASSERT_FALSE(planned);
  // Only the ending is compared. The two endings in this test tell apart where the stop was
  // noticed: this one while plugins are being resolved, the other one at the content.
  EXPECT_TRUE(planned.error().display().ends_with("request stopped")) << planned.error().display();
  // Content only: the stop is seen before the first manifest read.
  dist::InstallationProfile content_only = release.profiles.front();
  // Without plugins there is no resolution step to notice the stop first, so the check in the
  // content loop is reached.
  content_only.plugins.clear();
  planned = plan_release_profile(repo, release, content_only, holding({}), dist::DownloadStop(stop.get_token()));
  ASSERT_FALSE(planned);
  EXPECT_TRUE(planned.error().display().ends_with("cancelled")) << planned.error().display();
  // Without a stop the same plan succeeds.
  EXPECT_TRUE(plan_release_profile(repo, release, content_only, holding({})));
}

TEST(ProfilePlan, PlansPluginsAndContentOfTheSignedRepository) {
  testing::TargetFiles files;
  Published published = publish_starter(files);
  testing::PublishedRepository repository(files);
  auto repo = repository.mirror();
  const dist::ReleaseManifest release = testing::valid_release_manifest();
  const dist::InstallationProfile& starter = release.profiles.front();

  auto planned = plan_release_profile(repo, release, starter, holding({}));
  ASSERT_TRUE(planned) << planned.error().display();
  const ProfilePlan& plan = planned->plan;
  // A lock is present because the profile names a plugin. Its JSON text is what gets hashed into
  // the fingerprint.
  ASSERT_TRUE(planned->lock.has_value());
  auto lock_text = dist::write_plugin_lock_json(*planned->lock);
  ASSERT_TRUE(lock_text);
  // Rebuilds the fingerprint by hand: the head, then the digest of the lock text, then the digest
  // of the sample's manifest. Changing this order would change the fingerprint of every profile
  // with both plugins and content.
  EXPECT_EQ(plan.fingerprint,
            root_identity(profile_fingerprint_head(release.release_id, release.build.build_id, starter) +
                          root_identity(*lock_text) + published.demo.manifest.sha256));
  ASSERT_EQ(plan.plugins.size(), 1u);
  EXPECT_EQ(plan.plugins.front().id, "org.zoq.physics");
  EXPECT_EQ(plan.content, std::vector<std::string>{"org.zoq.demo 2.1.0-rc.1"});
  // Installed size is the sum of the unpacked files, download size the sum of the archives. Two
  // files of 10 and 20 bytes count as 30 installed bytes, however large their archive is.
  std::uint64_t installed = 0;
  for (const auto& f : published.physics.artifact.inventory) installed += f.size;
  for (const auto& f : published.demo.content.inventory) installed += f.size;
  EXPECT_EQ(plan.download_bytes, published.physics.artifact.archive.target.size + published.demo.content.archive.target.size);
  EXPECT_EQ(plan.installed_bytes, installed);
  ASSERT_EQ(planned->content.size(), 1u);
  EXPECT_EQ(planned->content.front().manifest, published.demo.manifest);

  // Held packages count nothing and leave the fingerprint alone.
  auto held = plan_release_profile(
      repo, release, starter, holding({published.physics.artifact_target.sha256, published.demo.manifest.sha256}));
  ASSERT_TRUE(held);
  // The query was given the plugin's artifact digest and the sample's manifest digest, the keys
  // under which the plan looks packages up. A match removes the bytes but not the package's part
  // in the fingerprint.
  EXPECT_EQ(held->plan.fingerprint, plan.fingerprint);
  EXPECT_EQ(held->plan.download_bytes, 0u);
  EXPECT_EQ(held->plan.installed_bytes, 0u);

  // Compared as text, so the order of the keys and the absence of spaces are fixed along with the
  // values.
  EXPECT_EQ(profile_plan_to_json(plan),
            "{\"profile\":" + dist::serialize_installation_profile(starter) + ",\"fingerprint\":\"" + plan.fingerprint +
                "\",\"plugins\":" + dist::write_compact_json(plan.plugins) +
                ",\"content\":[\"org.zoq.demo 2.1.0-rc.1\"],\"download_bytes\":" + std::to_string(plan.download_bytes) +
                ",\"installed_bytes\":" + std::to_string(plan.installed_bytes) + "}");

  // A content package re-signed with another manifest changes the fingerprint.
  testing::TargetFiles resigned;
  publish_starter(resigned, "First steps, revised");
  testing::PublishedRepository other(resigned);
  auto other_repo = other.mirror();
  // Planned with the same release and profile as before, so the sample's manifest is the one input
  // that differs.
  auto changed = plan_release_profile(other_repo, release, starter, holding({}));
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_NE(changed->plan.fingerprint, plan.fingerprint);
}

TEST(ProfilePlan, RefusalsKeepTheirKinds) {
  testing::TargetFiles files;
  publish_starter(files, "First steps", {"runtime", "docs"});
  testing::PublishedRepository repository(files);
  auto repo = repository.mirror();
  dist::ReleaseManifest release = testing::valid_release_manifest();

  // The content needs docs, outside the closure of samples.
  auto refused = plan_release_profile(repo, release, release.profiles.front(), holding({}));
  ASSERT_FALSE(refused);
  // The sample requires runtime and docs. Runtime is covered, so the message names docs alone.
  EXPECT_EQ(refused.error().display(), "invalid distribution metadata: content package needs Engine component docs");
  EXPECT_TRUE(std::holds_alternative<dist::DistributionError>(refused.error().value()));

  dist::InstallationProfile unknown_plugin = release.profiles.front();
  // No package with this id was published, so the plugin cannot be resolved. The test fixes the
  // kind of the error and leaves its wording open.
  unknown_plugin.plugins = {{"org.zoq.nothing", *dist::parse_plugin_version("1.0.0")}};
  auto unresolved = plan_release_profile(repo, release, unknown_plugin, holding({}));
  ASSERT_FALSE(unresolved);
  EXPECT_TRUE(std::holds_alternative<dist::DistributionError>(unresolved.error().value()));
}

}  // namespace
}  // namespace zoq::core
