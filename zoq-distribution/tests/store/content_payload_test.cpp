// Fetching and installing content payloads from repositories signed by the
// TUF peer, over loopback HTTPS and as a local mirror, into a real store.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "zoq/distribution/store/content_payload.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;

// Drives the signed package read and the payload fetch as one step against a store and archive
// cache made fresh for each test. SetUp publishes one sample package into files_ before building
// the repository from that map, so the repository serves the package the tests ask for. fetch
// reads the signed package through the repository it is given and passes the result to the store
// together with the shared cache_. What happened is then judged from the returned project path,
// the server's request log and the repository digests in the object's inventory record.
class ContentPayload : public ::testing::Test {
 protected:
  void SetUp() override {
    published_ = testing::publish_content_package(
        files_, testing::valid_content_package(ContentKind::sample, "org.zoq.demo", "2.1.0-rc.1"));
    repository_ = std::make_unique<testing::PublishedRepository>(files_);
    // value() throws when the store or the cache cannot be opened, so a failed setup ends the test
    // instead of leaving it with empty paths.
    store_ = ensure_package_store(dir_ / "data" / "package-store").value();
    cache_ = open_archive_cache(dir_ / "data" / "distribution-archives").value();
  }
  VerifiedContentPackage read(const repository::TrustedRepository& repo) const {
    return read_signed_content_package(repo, "org.zoq.demo", "2.1.0-rc.1", ContentKind::sample).value();
  }
  std::expected<fs::path, DistributionError> fetch(const repository::TrustedRepository& repo) {
    return store_fetch_content_payload(store_, repo, cache_, read(repo));
  }
  // Counts archive transfers alone, since fetch also reads signed documents through the repository
  // and those requests must not blur the result.
  std::size_t payload_requests(const testing::HttpsServer& server) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path.ends_with("/payload.zip");
    return n;
  }
  // Call this only once the object is installed: the outer value() throws on a failed lookup, the
  // inner one when no object is found.
  std::set<std::string> receipts() const {
    return store_find_installed_object(store_, published_.manifest.sha256).value().value().repositories;
  }

  testing::TempDir dir_;
  testing::TargetFiles files_;
  VerifiedContentPackage published_;
  std::unique_ptr<testing::PublishedRepository> repository_;
  PackageStore store_;
  ArchiveCache cache_;
};

TEST_F(ContentPayload, InstallsOnceThenReusesAndAddsAnotherRepositorysReceiptFromTheCache) {
  testing::HttpsServer server(repository_->directory());
  auto repo = repository_->https(server);
  auto project = fetch(repo);
  ASSERT_TRUE(project) << project.error().display();
  EXPECT_EQ(project->filename(), "project");
  EXPECT_TRUE(fs::is_regular_file(*project / "zoqProject"));
  EXPECT_EQ(payload_requests(server), 1u);

  // Without this the first fetch's transfer would still be in the log and the count below would be
  // 1.
  server.clear_requests();
  auto again = fetch(repo);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *project);
  EXPECT_EQ(payload_requests(server), 0u);

  // The same bytes signed under another root: the cached archive is used and
  // the object gains the receipt; nothing new is committed.
  testing::PublishedRepository other(files_);
  auto other_repo = other.mirror();
  // With the payload gone from this mirror, a successful fetch cannot have read it from there.
  fs::remove_all(other.directory() / "good" / "targets" / published_.content.archive.target.path);
  auto elsewhere = fetch(other_repo);
  ASSERT_TRUE(elsewhere) << elsewhere.error().display();
  EXPECT_EQ(*elsewhere, *project);
  EXPECT_EQ(receipts().size(), 2u);
  EXPECT_TRUE(open_store_maintenance_lock(store_, true));
}

TEST_F(ContentPayload, ADamagedCopyIsReportedAndNothingIsFetched) {
  auto mirror = repository_->mirror();
  auto project = fetch(mirror);
  ASSERT_TRUE(project);
  // The filler has the file's own length, so a comparison of sizes would not notice the damage.
  testing::write_file(*project / "Assets/readme.txt", std::string(fs::file_size(*project / "Assets/readme.txt"), '#'));
  testing::HttpsServer server(repository_->directory());
  auto repo = repository_->https(server);
  server.clear_requests();
  auto damaged = fetch(repo);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(payload_requests(server), 0u);
  EXPECT_EQ(receipts(), std::set<std::string>{repository_->root_digest()});
}

TEST_F(ContentPayload, APayloadUnlikeItsSignedTargetIsRefused) {
  testing::HttpsServer server(repository_->directory());
  std::string forged = files_.at(published_.content.archive.target.path);
  // Flipping one bit in the middle keeps the length, so only the content differs from what was
  // signed.
  forged[forged.size() / 2] ^= 0x01;
  server.script("/good/targets/" + published_.content.archive.target.path, {.body = forged});
  auto repo = repository_->https(server);
  auto refused = fetch(repo);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find(published_.content.archive.target.path), std::string::npos)
      << refused.error().display();
  EXPECT_FALSE(store_find_installed_object(store_, published_.manifest.sha256).value());
}

TEST_F(ContentPayload, AStoreHeldExclusivelyFailsAtOnce) {
  auto mirror = repository_->mirror();
  auto held = open_store_maintenance_lock(store_, true);
  ASSERT_TRUE(held);
  auto refused = fetch(mirror);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "distribution I/O: Resource temporarily unavailable (os error 11)");
  // A finished archive would be named by its target's sha256 plus .zip; none may appear when the
  // store was refused.
  EXPECT_TRUE(fs::is_empty(cache_.path) || !fs::exists(cache_.path / (published_.content.archive.target.sha256 + ".zip")));
}

}  // namespace
}  // namespace zoq::distribution
