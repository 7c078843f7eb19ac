// The package store commands through the real dispatcher over a real store
// and database: a registered project whose lock and prepared environment
// keep its packages, and engine hosts played by child processes that hold
// an object's lease file open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>

#include "command_fixture.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"
#include "zoq/storage/project_registration_queries.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/open_file_holder.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/store_objects.hpp"
#include "zoq/testing/store_plugin_project.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;
using zoq::testing::PlacedObject;
namespace fs = std::filesystem;

const std::string kDigest(64, 'a');
// Error 11 is EAGAIN on Linux, which a non-blocking lock attempt gets when another process holds a
// conflicting lock.
const std::string kLockHeld = "distribution I/O: Resource temporarily unavailable (os error 11)";
const std::string kProject = "5d1c8a4e-2b3f-4a6d-9e7f-1a2b3c4d5e6f";
// The answer to an applied collection that names one digest when that package is still kept,
// whether by a running host or by a pin.
const std::string kMissingOrRetained =
    "invalid distribution metadata: package is missing or retained; inspect the removal plan for details";

// Opens the store in the same data directory that the dispatched commands use, so files placed
// through the member are what the commands find. The base fixture is built first, which is why
// data() can already be called in the initialiser.
class PackageStoreCommands : public CommandFixture {
 protected:
  PackageStoreCommands() : store(distribution::open_package_store_at_data_dir(data()).value()) {}

  PlacedObject place(const std::string& id) {
    return zoq::testing::place_plugin_object(store, zoq::testing::valid_plugin_manifest(id));
  }
  // A project on disk whose lock selects `plugins`, installed into the store,
  // with its prepared environment, registered in the database.
  zoq::testing::StorePluginProject registered_project(const std::vector<std::string>& plugins) {
    auto project = zoq::testing::write_store_plugin_project(dir_ / "project", kProject, data(), plugins);
    auto row = storage::storage_upsert_project(application_->pool, kProject, project.project.manifest.native(),
                                               "Harbour", "1.2.3");
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(row) << row.error().display();
    return project;
  }
  // For calls that must succeed, since it goes through ok(); refusals are tested with failure()
  // directly. A null digest looks at the whole store, a digest at that one package.
  json maintain(json digest, bool apply, std::uint64_t limit = 32) {
    return ok("maintain_packages", {{"digest", std::move(digest)}, {"apply", apply}, {"limit", limit}});
  }
  // Looks an object up by its name in the store, so tests need not rely on the order of the
  // report. A miss records a failure, and the empty object only gives the caller something to go
  // on with.
  static json object_of(const json& report, const std::string& name) {
    for (const json& o : report["objects"])
      if (o["object"] == name) return o;
    ADD_FAILURE() << name << " not reported";
    return json::object();
  }
  // Counts the lifecycle operations still running. Zero after a call shows that the command closed
  // its own on success and on failure alike.
  std::size_t open_operations() { return lifecycle_->status_snapshot().value().active.size(); }

  distribution::PackageStore store;
};

TEST_F(PackageStoreCommands, CollectionKeepsWhatProjectsAndRunningHostsUseAndSaysWhy) {
  const auto project = registered_project({"org.zoq.locked"});
  const std::string locked = project.objects.at(0).filename().string();
  const PlacedObject orphan = place("org.zoq.orphan");
  const PlacedObject hosted = place("org.zoq.hosted");
  // Held by pointer so that the test can end the host halfway through and watch the package lose
  // its protection.
  auto host = std::make_unique<zoq::testing::OpenFileHolder>(hosted.lease);

  // Called without the helper because the raw text is needed: json sorts its keys, and only
  // ordered_json can show the order in which they were written.
  const RecordedAnswer plan = call("maintain_packages", {{"digest", nullptr}, {"apply", false}, {"limit", 32}});
  ASSERT_TRUE(plan.ok) << plan.json;
  const auto ordered = nlohmann::ordered_json::parse(plan.json);
  std::vector<std::string> keys, object_keys;
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  for (const auto& item : ordered["objects"][0].items()) object_keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"objects", "removed", "reclaimable_bytes"}));
  EXPECT_EQ(object_keys, (std::vector<std::string>{"object", "name", "id", "version", "kind", "current", "digest",
                                                   "bytes", "retained_by"}));
  const json report = json::parse(plan.json);
  ASSERT_EQ(report["objects"].size(), 3u);
  // A package can have several reasons at once, and they are listed in this order.
  EXPECT_EQ(object_of(report, locked)["retained_by"], json({"project_lock", "prepared_environment"}));
  EXPECT_EQ(object_of(report, hosted.name)["retained_by"], json({"active_host"}));
  const json loose = object_of(report, orphan.name);
  EXPECT_EQ(loose["retained_by"], json::array());
  EXPECT_EQ(loose["id"], "org.zoq.orphan");
  EXPECT_EQ(loose["kind"], "plugin");
  EXPECT_EQ(loose["digest"], orphan.digest);
  // The orphan is the only one of the three objects with no reason to stay, so the reclaimable
  // total must equal its size exactly.
  EXPECT_EQ(report["reclaimable_bytes"], loose["bytes"]);
  EXPECT_EQ(report["removed"], json::array());
  EXPECT_TRUE(fs::exists(orphan.path)) << "a plan removes nothing";

  const json applied = maintain(nullptr, true);
  EXPECT_EQ(applied["removed"], json({orphan.name}));
  EXPECT_FALSE(fs::exists(orphan.path));
  // The lease file lies apart from the object and has to go with it.
  EXPECT_FALSE(fs::exists(orphan.lease));
  for (const fs::path& kept : {project.objects.at(0), hosted.path}) EXPECT_TRUE(fs::exists(kept)) << kept;

  // Once the host has ended, its package goes with a targeted collection.
  EXPECT_EQ(failure("maintain_packages", {{"digest", hosted.digest}, {"apply", true}, {"limit", 1}}),
            error("metadata", kMissingOrRetained));
  // Ends the child process and with it the open lease. The collection that was just refused then
  // succeeds with the same digest and limit.
  host.reset();
  EXPECT_EQ(maintain(hosted.digest, true, 1)["removed"], json({hosted.name}));
  EXPECT_FALSE(fs::exists(hosted.path));
  // Of three objects the orphan and the hosted one are gone, which leaves the project's package.
  EXPECT_EQ(maintain(nullptr, false)["objects"].size(), 1u);
  EXPECT_THAT(locks_held(), ::testing::IsEmpty());
}

TEST_F(PackageStoreCommands, APinKeepsAnInstalledPackageUntilItIsReleased) {
  const PlacedObject object = place("org.zoq.kept");
  EXPECT_TRUE(ok("pin_package", {{"digest", object.digest}, {"retain", true}}).is_null());
  // Pinning twice is no error and leaves one marker, so a single release further down is enough.
  EXPECT_TRUE(ok("pin_package", {{"digest", object.digest}, {"retain", true}}).is_null());
  EXPECT_TRUE(fs::exists(store.pins() / object.digest));
  const json pinned = maintain(nullptr, false);
  EXPECT_EQ(object_of(pinned, object.name)["retained_by"], json({"pin"}));
  // The pinned object is the only one in the store, so nothing at all can be reclaimed.
  EXPECT_EQ(pinned["reclaimable_bytes"], 0);
  // Naming a retained package is an error, whereas a collection of the whole store passes over
  // retained ones silently.
  EXPECT_EQ(failure("maintain_packages", {{"digest", object.digest}, {"apply", true}, {"limit", 32}}),
            error("metadata", kMissingOrRetained));
  EXPECT_TRUE(fs::exists(object.path));

  EXPECT_TRUE(ok("pin_package", {{"digest", object.digest}, {"retain", false}}).is_null());
  EXPECT_FALSE(fs::exists(store.pins() / object.digest));
  // With the marker gone no other reason is left, so the same targeted collection now removes the
  // object.
  EXPECT_EQ(maintain(object.digest, true)["removed"], json({object.name}));
}

TEST_F(PackageStoreCommands, OnlyInstalledPackagesArePinnedAndUnpinningAlwaysSucceeds) {
  const json refused = failure("pin_package", {{"digest", kDigest}, {"retain", true}});
  EXPECT_EQ(refused["message"], "invalid distribution metadata: only installed packages can be pinned");
  EXPECT_FALSE(fs::exists(store.pins() / kDigest));

  EXPECT_TRUE(ok("pin_package", {{"digest", kDigest}, {"retain", false}}).is_null());
  EXPECT_FALSE(fs::exists(store.pins() / kDigest));
  // Releasing a pin forgives a package that is not installed, but not a malformed digest. "ABC" is
  // a string and so gets past argument decoding, then fails the digest check.
  EXPECT_EQ(failure("pin_package", {{"digest", "ABC"}, {"retain", false}}),
            error("metadata", "invalid distribution metadata: invalid package digest"));
}

TEST_F(PackageStoreCommands, ArgumentsOutsideTheirShapeNeverReachTheStore) {
  // The fixture's constructor has already opened the store. Its directory is removed so that the
  // last check can tell whether a command opened it again.
  fs::remove_all(data() / "package-store");
  // A refusal of the arguments is a bare JSON string, while an error from the command itself is an
  // object with code and message.
  for (const json& payload : {json{{"digest", kDigest}}, json{{"digest", 1}, {"retain", true}}})
    EXPECT_TRUE(json::parse(call("pin_package", payload).json).is_string());
  // Neither -1 nor 1.5 fits an unsigned integer, 7 is not a string, and the last payload has no
  // apply.
  for (const json& payload : {json{{"apply", true}, {"limit", -1}}, json{{"apply", true}, {"limit", 1.5}},
                              json{{"digest", 7}, {"apply", true}, {"limit", 1}}, json{{"limit", 1}}})
    EXPECT_TRUE(json::parse(call("maintain_packages", payload).json).is_string()) << payload;
  EXPECT_TRUE(json::parse(call("verify_package", json::object()).json).is_string());
  EXPECT_FALSE(fs::exists(data() / "package-store"));
}

TEST_F(PackageStoreCommands, TheLimitAndDigestAreCheckedAfterTheStoreLock) {
  const PlacedObject object = place("org.zoq.loose");
  const std::string refusal =
      "invalid distribution metadata: expected a package digest and maintenance limit from 1 to 256";
  // The limits lie just outside 1 to 256, plus the largest 64-bit value, which must not wrap or be
  // cut down into the range. The digests are one in upper case and one of 63 characters.
  const struct {
    json digest;
    std::uint64_t limit;
  } refused[] = {{nullptr, 0}, {nullptr, 257}, {nullptr, std::numeric_limits<std::uint64_t>::max()},
                 {std::string(64, 'A'), 1}, {kDigest.substr(1), 1}};
  for (const auto& c : refused)
    EXPECT_EQ(failure("maintain_packages", {{"digest", c.digest}, {"apply", true}, {"limit", c.limit}}),
              error("metadata", refusal))
        << c.digest << " " << c.limit;
  EXPECT_TRUE(fs::exists(object.path));
  // Both ends of the range are accepted, and the single object fits within either.
  for (const std::uint64_t limit : {1u, 256u}) EXPECT_EQ(maintain(nullptr, false, limit)["objects"].size(), 1u);

  // A busy store is what the caller hears first, even for bad arguments.
  zoq::testing::LockHolder verifying(store.root / distribution::kStoreMaintenanceLock, false);
  // Limit 0 was a metadata error above. With the lock held, even only shared, the same limit gives
  // the lock error, which shows that the lock is taken before the arguments are checked.
  EXPECT_EQ(failure("maintain_packages", {{"digest", nullptr}, {"apply", true}, {"limit", 0}}), error("io", kLockHeld));
  EXPECT_TRUE(fs::exists(object.path));
}

TEST_F(PackageStoreCommands, StoreLocksOfAnotherProcessRefuseAtOnce) {
  const auto project = registered_project({"org.zoq.locked"});
  const std::string digest = project.packages.at(0).artifact_target.sha256;
  // Verification can run beside another shared holder but not beside an exclusive one. Maintenance
  // and pinning are refused even by a shared holder, and maintenance also when it only plans.
  const struct {
    bool exclusive;
    std::string command;
    json payload;
    bool runs;
  } cases[] = {
      {false, "maintain_packages", {{"digest", nullptr}, {"apply", false}, {"limit", 32}}, false},
      {false, "pin_package", {{"digest", digest}, {"retain", true}}, false},
      {false, "verify_package", {{"digest", digest}}, true},
      {true, "verify_package", {{"digest", digest}}, false},
  };
  for (const auto& c : cases) {
    // Lives for one round of the loop, so each case meets only its own lock.
    zoq::testing::LockHolder holder(store.root / distribution::kStoreMaintenanceLock, c.exclusive);
    const RecordedAnswer answer = call(c.command, c.payload);
    if (c.runs)
      EXPECT_TRUE(answer.ok) << c.command << ": " << answer.json;
    else
      EXPECT_EQ(json::parse(answer.json), error("io", kLockHeld)) << c.command << " " << c.exclusive;
    // A command turned away by the lock must not leave its operation open, as that would still
    // count as running work.
    EXPECT_EQ(open_operations(), 0u);
  }
  // The refused pin must not have written its marker before it failed on the lock.
  EXPECT_FALSE(fs::exists(store.pins() / digest));
}

TEST_F(PackageStoreCommands, VerificationChecksAnInstalledPackageOfflineInsideItsOperation) {
  const auto project = registered_project({"org.zoq.checked"});
  const std::string digest = project.packages.at(0).artifact_target.sha256;
  EXPECT_TRUE(ok("verify_package", {{"digest", digest}}).is_null());
  EXPECT_EQ(open_operations(), 0u);
  EXPECT_THAT(locks_held(), ::testing::IsEmpty());

  // A well-formed digest with no package behind it fails on the missing receipt, while "x" below
  // fails on its form.
  EXPECT_EQ(failure("verify_package", {{"digest", kDigest}}),
            error("metadata", "invalid distribution metadata: Package has no current authenticated installation receipt."));
  EXPECT_EQ(failure("verify_package", {{"digest", "x"}}),
            error("metadata", "invalid distribution metadata: invalid package digest"));

  // A payload file that changed size after installation.
  std::ofstream(project.objects.at(0) / "Content" / "readme.txt", std::ios::app) << "tampered";
  // The temporary stream closes at the end of its statement, so the eight added bytes are on disk
  // before this call. The error names the file relative to the object's directory.
  EXPECT_EQ(failure("verify_package", {{"digest", digest}}),
            error("integrity", "target integrity check failed: Content/readme.txt"));
  // The failed check has to release the operation and the locks just as the successful one did.
  EXPECT_EQ(open_operations(), 0u);
  EXPECT_THAT(locks_held(), ::testing::IsEmpty());

  // The package is still damaged, yet the answer is now a lifecycle error and not an integrity
  // one: the operation is opened before any file is checked.
  ASSERT_TRUE(lifecycle_->request_quit());
  EXPECT_EQ(failure("verify_package", {{"digest", digest}})["code"], "lifecycle");
}

}  // namespace
}  // namespace zoq::desktop
