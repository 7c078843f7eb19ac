// Acquiring a lock's plugin packages from repositories signed by the TUF peer,
// as a local mirror and over loopback HTTPS, into a real package store.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "zoq/distribution/plugin/plugin_resolution.hpp"
#include "zoq/distribution/plugin/signed_plugin_index.hpp"
#include "zoq/distribution/repository/https_transport.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/locked_plugin_acquisition.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;

// Acquires the two plugin packages named by a lock and follows them through the repository, the
// archive cache and the store. SetUp publishes the packages, reads the signed catalogue back
// through a mirror and resolves the lock from it, so lock_ starts out agreeing with what the
// repository signed. Tests then edit the lock, the served bytes, the installed files or the
// store's lock and call acquire, which works offline when given a null repository. Afterwards they
// look at the returned paths and the inventory records, and some take the exclusive maintenance
// lock to show that the run let go of the store.
class LockedPluginAcquisition : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"org.zoq.physics", "org.zoq.terrain"}) {
      packages_.push_back(testing::publish_plugin_package(
          files_, testing::valid_plugin_manifest(id), testing::valid_plugin_artifact(testing::valid_plugin_manifest(id))));
    }
    repository_ = std::make_unique<testing::PublishedRepository>(files_);
    auto repo = repository_->mirror();
    auto candidates = load_signed_plugin_catalog(repo, build_);
    // A fatal failure in SetUp keeps the test body from running, so no test works with a lock that
    // was never resolved.
    ASSERT_TRUE(candidates) << candidates.error().display();
    auto lock = resolve_project_plugins(
        serialize_project_plugin_requirements(testing::requirements_of({"org.zoq.physics", "org.zoq.terrain"})), build_,
        *candidates, nullptr, false);
    ASSERT_TRUE(lock) << lock.error().display();
    lock_ = std::move(*lock);
    store_ = ensure_package_store(dir_ / "data" / "package-store").value();
    cache_ = open_archive_cache(dir_ / "data" / "distribution-archives").value();
  }

  // A null repo allows only what the store already holds. With repair set, a damaged object is
  // replaced instead of failing the run.
  std::expected<std::vector<fs::path>, DistributionError> acquire(const repository::TrustedRepository* repo,
                                                                   bool repair = false) {
    return acquire_locked_plugin_packages(store_, lock_, build_, repo, cache_, repair);
  }
  const LockedArtifact& artifact(std::size_t i) const { return lock_.resolutions.front().artifacts[i]; }
  // Tells an absent record from a failed lookup: absence gives false, while an error makes value()
  // throw and ends the test.
  bool recorded(std::size_t i) { return store_find_installed_object(store_, artifact(i).manifest.sha256).value().has_value(); }

  // Declared before the store and the cache, so it is destroyed after them and their directories
  // outlive both.
  testing::TempDir dir_;
  testing::TargetFiles files_;
  std::vector<VerifiedPluginPackage> packages_;
  std::unique_ptr<testing::PublishedRepository> repository_;
  BuildManifest build_ = testing::valid_build_manifest();
  PluginLock lock_;
  PackageStore store_;
  ArchiveCache cache_;
};

TEST_F(LockedPluginAcquisition, InstallsOnlineThenConfirmsOfflineAndOverHttpsWithoutRequests) {
  testing::HttpsServer server(repository_->directory());
  auto repo = repository_->https(server);
  auto online = acquire(&repo);
  ASSERT_TRUE(online) << online.error().display();
  ASSERT_EQ(online->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // An object directory's name begins with the 64 digits of its artifact manifest's sha256. What
    // follows differs between copies, which is why only the prefix is compared.
    EXPECT_EQ((*online)[i].filename().string().substr(0, 64), artifact(i).manifest.sha256);
    EXPECT_TRUE(fs::exists((*online)[i] / "bin/libcore.so"));
  }
  server.clear_requests();
  auto again = acquire(&repo);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *online);
  // Stricter than counting payloads: with both objects installed and intact, not even a signed
  // document is requested.
  EXPECT_TRUE(server.requests().empty());

  auto offline = acquire(nullptr);
  ASSERT_TRUE(offline) << offline.error().display();
  EXPECT_EQ(*offline, *online);

  // The run's shared hold is gone: exclusive maintenance can start.
  EXPECT_TRUE(open_store_maintenance_lock(store_, true));
}

TEST_F(LockedPluginAcquisition, OfflineStoreNamesTheMissingArtifact) {
  auto mirror = repository_->mirror();
  const PluginLock whole = lock_;
  // Installing from a lock cut down to its first artifact leaves the second one missing from the
  // store. The whole lock is put back before the offline run.
  lock_.resolutions.front().artifacts.resize(1);
  ASSERT_TRUE(acquire(&mirror));
  lock_ = whole;
  auto offline = acquire(nullptr);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().display(), "invalid distribution metadata: offline store cannot restore or repair " +
                                           artifact(1).artifact + "; reconnect to its authenticated repository");
}

TEST_F(LockedPluginAcquisition, LockSelectionsTheRepositoryCannotVouchForAreRefused) {
  auto mirror = repository_->mirror();
  const std::string prefix = "invalid distribution metadata: ";
  // Each edit breaks one agreement between lock, build and repository. The version 1.0.0+b2
  // differs from the signed one in its build metadata, which version ordering ignores, yet the
  // lock needs an exact match. An explicitly local artifact appears twice because the repair flag
  // changes which check refuses it.
  struct Case {
    std::string name;
    std::function<void(PluginLock&)> edit;
    bool repair;
    std::string expected;
  } cases[] = {
      {"another build", [](PluginLock& l) { l.resolutions.front().native.engine_build = "zoq-9.9.9"; }, false,
       "plugin lock has no resolution for the selected Engine build"},
      {"build metadata", [](PluginLock& l) { l.resolutions.front().plugins[0].version = parse_plugin_version("1.0.0+b2").value(); },
       false, "signed plugin artifact differs from the exact lock selection"},
      {"other root", [](PluginLock& l) { l.resolutions.front().artifacts[0].provenance.repository = std::string(64, 'a'); },
       false, "locked plugin artifact belongs to a different trust root"},
      {"explicit local", [](PluginLock& l) { l.resolutions.front().artifacts[0].provenance = {Provenance::explicit_local, {}}; },
       false, "managed store requires an exact authenticated artifact selection"},
      {"explicit local, repair",
       [](PluginLock& l) { l.resolutions.front().artifacts[0].provenance = {Provenance::explicit_local, {}}; }, true,
       "locked plugin artifact belongs to a different trust root"},
      {"no owner", [](PluginLock& l) { l.resolutions.front().artifacts[1].plugin = "org.zoq.nobody"; }, false,
       "locked artifact has no owning plugin"},
  };
  const PluginLock original = lock_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Edits act on lock_ itself, so it is restored first; otherwise one case's fault would carry
    // over into the next.
    lock_ = original;
    c.edit(lock_);
    auto refused = acquire(&mirror, c.repair);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), prefix + c.expected);
    // Taking the exclusive lock after each refusal shows that the error path releases the store
    // too.
    EXPECT_TRUE(open_store_maintenance_lock(store_, true));
  }
  // The artifact before the ownerless one was installed and stays.
  EXPECT_TRUE(recorded(0));

  lock_ = original;
  // With no artifacts there is nothing to restore, so even an offline run succeeds and returns an
  // empty list.
  lock_.resolutions.front().artifacts.clear();
  auto none = acquire(nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(LockedPluginAcquisition, APayloadUnlikeItsSignedTargetIsNeverInstalled) {
  const std::string payload = packages_[0].artifact.archive.target.path;
  testing::HttpsServer server(repository_->directory());
  std::string forged = files_.at(payload);
  // One flipped bit at unchanged length, so the size cannot give the forgery away.
  forged[forged.size() / 2] ^= 0x01;
  server.script("/good/targets/" + payload, {.body = forged}, false);
  auto repo = repository_->https(server);
  auto refused = acquire(&repo);
  ASSERT_FALSE(refused);
  // The mismatch is reported as a trust error that names the target, unlike damage to an installed
  // object, which is an integrity error.
  EXPECT_EQ(refused.error().kind(), DistributionError::Kind::Trust) << refused.error().display();
  EXPECT_NE(refused.error().display().find(payload), std::string::npos) << refused.error().display();
  EXPECT_FALSE(recorded(0));
  // The forged bytes must not stay under the signed digest's name, where a later run would look
  // for the archive.
  EXPECT_FALSE(fs::exists(cache_.path / (packages_[0].artifact.archive.target.sha256 + ".zip")));
}

TEST_F(LockedPluginAcquisition, ADamagedObjectFailsUnlessRepairedAndRepairInstallsAFreshOne) {
  auto mirror = repository_->mirror();
  auto first = acquire(&mirror);
  ASSERT_TRUE(first);
  // Overwritten with x at the same length, so the damage is found only by reading the contents.
  testing::write_file((*first)[0] / "Content/readme.txt", std::string(testing::read_file((*first)[0] / "Content/readme.txt").size(), 'x'));
  auto damaged = acquire(nullptr);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind(), DistributionError::Kind::Integrity) << damaged.error().display();
  auto repaired = acquire(&mirror, true);
  ASSERT_TRUE(repaired) << repaired.error().display();
  // Repair gives the damaged artifact a new directory and returns the second, intact one from its
  // old place.
  EXPECT_NE((*repaired)[0], (*first)[0]);
  EXPECT_EQ((*repaired)[1], (*first)[1]);
  // A later offline run without repair succeeds, so the record now leads to the fresh copy and not
  // to the damaged one.
  EXPECT_TRUE(acquire(nullptr));
}

TEST_F(LockedPluginAcquisition, AStoreHeldExclusivelyFailsAtOnce) {
  auto held = open_store_maintenance_lock(store_, true);
  ASSERT_TRUE(held);
  // No repository is passed, so the refusal comes from the held lock and not from a transfer.
  auto refused = acquire(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "distribution I/O: Resource temporarily unavailable (os error 11)");
}

TEST_F(LockedPluginAcquisition, AbandoningDuringTheTransferFreesTheStoreAndKeepsThePartialFile) {
  const Target& payload = packages_[0].artifact.archive.target;
  testing::HttpsServer server(repository_->directory());
  // A trickle, so the stop is seen between chunks.
  server.script("/good/targets/" + payload.path, {.throttle_chunk = 16, .throttle_interval = 0.1}, false);
  auto repo = repository_->https(server);
  std::stop_source stop;
  // The stop is requested only after the server has logged the payload request, so it falls within
  // the transfer and not before it.
  std::thread canceller([&] {
    const auto seen = [&] {
      for (const auto& r : server.requests())
        if (r.path == "/good/targets/" + payload.path) return true;
      return false;
    };
    while (!seen()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Leaves time for a few chunks to arrive, so that there is a partial file to keep.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  AcquisitionOptions options;
  options.transfer.stop = DownloadStop(stop.get_token());
  auto abandoned = acquire_locked_plugin_packages_cancellable(store_, lock_, build_, &repo, cache_, false, options);
  // Joined before any fatal assertion: returning from the test with the thread still joinable
  // would terminate the process.
  canceller.join();
  ASSERT_FALSE(abandoned);
  EXPECT_TRUE(abandoned.error().cancelled()) << abandoned.error().display();
  EXPECT_TRUE(open_store_maintenance_lock(store_, true));
  // The partial file carries the payload's sha256 in its name, while no inventory record is made
  // for the unfinished artifact.
  EXPECT_TRUE(fs::exists(cache_.path / (payload.sha256 + ".partial")));
  EXPECT_FALSE(recorded(0));
}

// The signed document read before any transfer: at the production idle
// timeout a silent server would hold the stop for 30 s.
TEST_F(LockedPluginAcquisition, AStopDuringAStalledDocumentReadIsAnsweredWithinAboutASecond) {
  // Pins the default that gives the time bound its meaning: if the timeout fell below five
  // seconds, the check would pass without the stop being noticed.
  ASSERT_EQ(repository::HttpsClientOptions{}.read_timeout, std::chrono::seconds(30));
  const std::string document = "/good/targets/" + artifact(0).manifest.path;
  testing::HttpsServer server(repository_->directory());
  // The server sends 8 bytes and then goes quiet for longer than the read timeout, so neither more
  // data nor the end of the stall can wake the reader in time.
  server.script(document, {.stall_after = 8, .stall_seconds = 120}, false);
  auto repo = repository_->https(server);
  std::stop_source stop;
  // Written by the canceller and read here only after join, which orders the two accesses, so no
  // atomic is needed.
  std::chrono::steady_clock::time_point asked{};
  std::thread canceller([&] {
    const auto seen = [&] {
      for (const auto& r : server.requests())
        if (r.path == document) return true;
      return false;
    };
    // Gives up after 2000 waits of 10 ms, about 20 s, and still requests the stop, so join cannot
    // hang if the document is never asked for.
    for (int i = 0; i < 2000 && !seen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    asked = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  AcquisitionOptions options;
  options.transfer.stop = DownloadStop(stop.get_token());
  auto abandoned = acquire_locked_plugin_packages_cancellable(store_, lock_, build_, &repo, cache_, false, options);
  // Taken before join so that waiting for the canceller does not count towards the measured delay.
  const auto returned = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(abandoned);
  EXPECT_TRUE(abandoned.error().cancelled()) << abandoned.error().display();
  // Five seconds leaves slack for a slow machine yet stays well below the 30 s timeout.
  EXPECT_LT(returned - asked, std::chrono::seconds(5));
  EXPECT_TRUE(open_store_maintenance_lock(store_, true));
  EXPECT_FALSE(recorded(0));
}

}  // namespace
}  // namespace zoq::distribution
