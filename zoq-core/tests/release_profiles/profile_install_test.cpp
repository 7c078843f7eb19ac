// Installing an approved profile's packages from repositories signed by the
// TUF peer, over loopback HTTPS, into a real package store and archive cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zoq/base/test_point.hpp"

#include "zoq/core/release_profiles/profile_description.hpp"
#include "zoq/core/release_profiles/profile_install.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/object_install_options.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core {
namespace {

namespace dist = distribution;
namespace fs = std::filesystem;

// Gives each test a plugin, a sample and a template signed into one repository, a release whose
// first profile names all three, and empty application paths in a temporary directory. A test
// describes the profile with reviewed(), passes the fingerprint on to install(), then reads the
// store back through record().
class ProfileInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = testing::publish_plugin_package(files_, testing::valid_plugin_manifest("org.zoq.physics"),
                                              testing::valid_plugin_artifact(testing::valid_plugin_manifest("org.zoq.physics")));
    demo_ = testing::publish_content_package(
        files_, testing::valid_content_package(dist::ContentKind::sample, "org.zoq.demo", "2.1.0-rc.1"));
    // Its own payload bytes, so its archive has its own cache entry.
    auto tour_payload = testing::default_content_payload();
    tour_payload.push_back({"Assets/tour.txt", "Start here.\n"});
    tour_ = testing::publish_content_package(
        files_, testing::valid_content_package(dist::ContentKind::template_, "org.zoq.tour", "1.0.0"), tour_payload);
    release_ = testing::valid_release_manifest();
    // The template goes after the sample that the profile already lists. This order matters to the
    // test of a failure part way, where the sample is in the store and the template is not.
    release_.profiles.front().content.push_back(
        {dist::ContentKind::template_, "org.zoq.tour", *dist::parse_plugin_version("1.0.0")});
    // Built last, once files_ holds all three packages, because the repository is made from what
    // files_ contains at this point.
    repository_ = std::make_unique<testing::PublishedRepository>(files_);
  }

  // What the release detail showed for the starter profile.
  ReleaseProfileSummary reviewed(const dist::repository::TrustedRepository& repo) {
    // The byte counts depend on what the store under paths_.data already holds, while the
    // fingerprint does not. A failed description throws from value() and ends the test there.
    return describe_release_profile(repo, release_, paths_.data, release_.profiles.front()).value();
  }
  // The returned LockFile is the store's maintenance lock. A caller that keeps it keeps the store
  // locked, and one that drops the result releases the lock at the end of the statement. The
  // default budget is 1 << 30 bytes, or 1 GiB.
  std::expected<LockFile, ProjectError> install(const dist::repository::TrustedRepository& repo,
                                                std::string_view fingerprint, std::uint64_t budget = 1 << 30) {
    return install_release_profile_packages(closure_, "starter", fingerprint, budget, paths_, repo, release_);
  }
  dist::PackageStore store() const { return dist::open_package_store_at_data_dir(paths_.data).value(); }
  // An empty optional means the digest is not installed. A store that cannot be read throws
  // instead, so a read failure cannot pass for a missing package.
  std::optional<dist::InstalledObject> record(const std::string& digest) const {
    return dist::store_find_installed_object(store(), digest).value();
  }
  // Only paths ending in /payload.zip count, so requests for metadata and manifests leave the
  // number alone. Each comparison adds 0 or 1.
  std::size_t payload_requests(const testing::HttpsServer& server) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path.ends_with("/payload.zip");
    return n;
  }

  // Declared before paths_, whose initializer uses it. Members are destroyed in reverse order, so
  // the directory also outlives the members below it.
  testing::TempDir dir_;
  ApplicationPaths paths_ = ApplicationPaths::under(dir_ / "data", dir_ / "config", dir_ / "cache");
  testing::TargetFiles files_;
  dist::VerifiedPluginPackage plugin_;
  dist::VerifiedContentPackage demo_, tour_;
  dist::ReleaseManifest release_;
  std::unique_ptr<testing::PublishedRepository> repository_;
  // The component list that the starter profile is accepted with. The refusal test shortens it to
  // runtime alone and gets the components text.
  std::vector<std::string> closure_{"runtime", "samples"};
};

TEST_F(ProfileInstall, InstallsTheApprovedPackagesAndHandsBackTheHeldStoreLock) {
  // Served over HTTPS rather than read from a mirror, so that the requests can be counted further
  // down.
  testing::HttpsServer server(repository_->directory());
  auto repo = repository_->https(server);
  const ReleaseProfileSummary plan = reviewed(repo);
  {
    // Exactly the remaining budget is enough.
    auto held = install(repo, plan.fingerprint, plan.installed_bytes);
    ASSERT_TRUE(held) << held.error().display();
    // Checked while held is still in scope: a second attempt to take the lock has to fail until
    // the closing brace destroys it.
    EXPECT_FALSE(dist::open_store_maintenance_lock(store(), true));
  }
  EXPECT_TRUE(dist::open_store_maintenance_lock(store(), true));
  // The store files a plugin under the digest of its artifact target, but a content package under
  // the digest of its manifest.
  for (const std::string& digest : {plugin_.artifact_target.sha256, demo_.manifest.sha256, tour_.manifest.sha256}) {
    auto installed = record(digest);
    ASSERT_TRUE(installed) << digest;
    EXPECT_EQ(installed->repositories, std::set<std::string>{repository_->root_digest()});
  }

  // Everything held: nothing counts, a zero budget passes, nothing is fetched.
  const ReleaseProfileSummary again = reviewed(repo);
  EXPECT_EQ(again.fingerprint, plan.fingerprint);
  EXPECT_EQ(again.download_bytes, 0u);
  EXPECT_EQ(again.installed_bytes, 0u);
  // Drops the requests of the first installation, so the count below covers the second one alone.
  server.clear_requests();
  // The returned lock is a temporary that dies with this statement, which leaves the store free
  // for the installation from the other root.
  EXPECT_TRUE(install(repo, plan.fingerprint, 0));
  EXPECT_EQ(payload_requests(server), 0u);

  // The same packages signed under another root count nothing either, yet
  // installing from there adds that root's receipt (archives from the cache).
  testing::PublishedRepository other(files_);
  auto other_repo = other.mirror();
  const ReleaseProfileSummary elsewhere = reviewed(other_repo);
  EXPECT_EQ(elsewhere.installed_bytes, 0u);
  ASSERT_TRUE(install(other_repo, elsewhere.fingerprint, 0));
  // The record keeps the first root's digest and gains the second, so the set grows from one entry
  // to two.
  EXPECT_EQ(record(tour_.manifest.sha256)->repositories.size(), 2u);
  EXPECT_EQ(record(plugin_.artifact_target.sha256)->repositories.size(), 2u);
}

// Lives at namespace scope because the hook is a lambda without captures. The mutex covers the
// case the test is there to catch, a commit arriving from another thread.
struct Commits {
  std::mutex mutex;
  std::vector<std::thread::id> threads;
} commits;

// The install itself runs as a blocking-pool task: every package goes in on
// its thread, never as another pool task that it waits for.
TEST_F(ProfileInstall, EveryPackageGoesInOnTheCallersThread) {
  auto repo = repository_->mirror();
  const ReleaseProfileSummary plan = reviewed(repo);
  set_test_point_hook([](std::string_view point, std::string_view) {
    // Other test points pass through the same hook and must not add entries, or the count of three
    // would be wrong.
    if (point != dist::kStoreCommittedPoint) return;
    const std::lock_guard lock(commits.mutex);
    commits.threads.push_back(std::this_thread::get_id());
  });
  // Removes the hook on every way out of the test, including the early return of a failed ASSERT,
  // so that later tests do not run with it.
  const struct Unhook {
    ~Unhook() { set_test_point_hook(nullptr); }
  } unhook;
  ASSERT_TRUE(install(repo, plan.fingerprint));
  const std::lock_guard lock(commits.mutex);
  // The plugin, the sample and the template.
  EXPECT_EQ(commits.threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

TEST_F(ProfileInstall, RefusalsComeInOrderAndBeforeAnyPackage) {
  auto repo = repository_->mirror();
  const ReleaseProfileSummary plan = reviewed(repo);
  // Describing the profile may already have touched the data directory. The cases must start
  // without it, since they read the presence of package-store as a sign of how far the
  // installation got.
  fs::remove_all(paths_.data);
  std::string upper = plan.fingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    // Edits the release, the components, the fingerprint or the budget. Each row changes one of
    // them and leaves the others acceptable, so the refusal text can be tied to that input.
    std::function<void(dist::ReleaseManifest&, std::vector<std::string>&, std::string&, std::uint64_t&)> edit;
    std::string_view expected;
    // Tells whether the refusal comes after the store was opened. The host, profile and component
    // checks refuse before that, the fingerprint and budget checks after it.
    bool store_opened;
  } cases[] = {
      {"windows", [](auto& r, auto&, auto&, auto&) { r.build.platform = dist::Platform::windows; }, kProfileHostMismatchText, false},
      {"aarch64", [](auto& r, auto&, auto&, auto&) { r.build.architecture = dist::Architecture::aarch64; }, kProfileHostMismatchText, false},
      {"undeclared", [](auto& r, auto&, auto&, auto&) { r.profiles.front().id = "other"; }, kProfileUndeclaredText, false},
      {"components", [](auto&, auto& c, auto&, auto&) { c = {"runtime"}; }, kProfileComponentsText, false},
      {"upper case", [&](auto&, auto&, auto& f, auto&) { f = upper; }, kProfileChangedText, true},
      {"budget", [&](auto&, auto&, auto&, auto& b) { b = plan.installed_bytes - 1; }, kProfileBudgetText, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(paths_.data);
    dist::ReleaseManifest release = release_;
    std::vector<std::string> components = closure_;
    std::string fingerprint = plan.fingerprint;
    // Exactly enough, as the first test shows. If the plan needs 1000 bytes, 1000 passes and the
    // 999 of the budget case is refused.
    std::uint64_t budget = plan.installed_bytes;
    c.edit(release, components, fingerprint, budget);
    // Called directly because the install() helper always passes closure_ and release_, not the
    // edited copies.
    auto refused = install_release_profile_packages(components, "starter", fingerprint, budget, paths_, repo, release);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), c.expected);
    EXPECT_TRUE(std::holds_alternative<InvalidText>(refused.error().value()));
    EXPECT_EQ(fs::exists(paths_.data / "package-store"), c.store_opened);
    EXPECT_FALSE(fs::exists(paths_.data / "package-store" / "inventory" / (demo_.manifest.sha256 + ".json")));
  }
}

TEST_F(ProfileInstall, SignedDataChangedSinceTheReviewIsRefused) {
  auto repo = repository_->mirror();
  const ReleaseProfileSummary plan = reviewed(repo);
  // The tour is re-signed with another manifest under the same identity.
  testing::TargetFiles resigned = files_;
  auto tour = testing::valid_content_package(dist::ContentKind::template_, "org.zoq.tour", "1.0.0");
  tour.name = "Guided tour, revised";
  testing::publish_content_package(resigned, tour);
  testing::PublishedRepository changed(resigned);
  auto changed_repo = changed.mirror();
  auto refused = install(changed_repo, plan.fingerprint);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), kProfileChangedText);
  // The plugin is the same in both repositories, yet it is absent too: the fingerprint is compared
  // before the first package goes in.
  EXPECT_FALSE(record(plugin_.artifact_target.sha256));

  // The store's contents are not part of the approval.
  testing::HttpsServer server(repository_->directory());
  auto https = repository_->https(server);
  // The fingerprint was reviewed through the mirror and is accepted over HTTPS, since both serve
  // the same signed data.
  ASSERT_TRUE(install(https, plan.fingerprint));
}

TEST_F(ProfileInstall, AFailurePartWayKeepsWhatWasInstalledForTheNextRun) {
  testing::HttpsServer server(repository_->directory());
  // The second content payload arrives unlike its signed target.
  std::string forged = files_.at(tour_.content.archive.target.path);
  // Flipping one bit in the middle keeps the length, so the payload differs from its signed target
  // in content but not in size.
  forged[forged.size() / 2] ^= 0x01;
  // Only this path is replaced. Metadata and manifests stay genuine, so the review succeeds and
  // the failure waits until the archive is fetched.
  server.script("/good/targets/" + tour_.content.archive.target.path, {.body = forged});
  auto repo = repository_->https(server);
  const ReleaseProfileSummary plan = reviewed(repo);
  auto failed = install(repo, plan.fingerprint);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::holds_alternative<dist::DistributionError>(failed.error().value())) << failed.error().display();
  // Packages go in one by one, the plugin first and then the content in profile order. What was
  // recorded before the failure stays recorded.
  EXPECT_TRUE(record(plugin_.artifact_target.sha256));
  EXPECT_TRUE(record(demo_.manifest.sha256));
  EXPECT_FALSE(record(tour_.manifest.sha256));
  EXPECT_TRUE(dist::open_store_maintenance_lock(store(), true));

  // The next run fetches only the tour.
  server.clear_scripts();
  server.clear_requests();
  // The reviewed fingerprint still holds although two packages are now in the store, because
  // holdings do not enter it.
  auto finished = install(repo, plan.fingerprint);
  ASSERT_TRUE(finished) << finished.error().display();
  ASSERT_EQ(payload_requests(server), 1u);
  EXPECT_TRUE(record(tour_.manifest.sha256));
}

}  // namespace
}  // namespace zoq::core
