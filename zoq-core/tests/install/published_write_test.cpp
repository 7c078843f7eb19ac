// The writers that publish a file or a tree by a rename: once the rename is
// done the new one is what readers see, so nothing after it may answer a
// failure.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "zoq/core/project/environment_index_file.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/install/installed_release.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/plugin_object_install.hpp"
#include "zoq/testing/cached_archive.hpp"
#include "zoq/testing/descriptor_exhaustion.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/flush_failure.hpp"
#include "zoq/testing/outcome.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace zoq::core {
namespace {

namespace fs = std::filesystem;
namespace dist = distribution;
using testing::outcome;
using testing::read_file;

// The ids are plain 64-character strings of hex digits, the length of a SHA-256 in hex. kRepoA and
// kRepoB must differ, since the inventory case tells the old record from the new one by them.
const std::string kRepoA(64, 'a');
const std::string kRepoB(64, 'b');
const std::string kDigest(64, 'c');

// Builds an index with a single root, so an old and a new index differ in nothing but that path,
// and the path alone shows which one a reader gets.
dist::PluginEnvironmentIndex index_of(std::string root) {
  dist::PluginEnvironmentIndex index;
  index.schema_version = 1;
  index.roots.emplace_back(std::move(root));
  return index;
}

// A fixed id, because the engine case needs the same directory name twice: once to install and
// once to look for the result. Byte 6 holds the UUID version in its high nibble, so 0x40 marks
// version 4.
dist::Uuid installation_uuid() {
  dist::Uuid id;
  id.bytes[0] = 0x12;
  id.bytes[6] = 0x40;
  id.bytes[15] = 1;
  return id;
}

// Each writer puts an old file in place where it has one (`before`), writes
// the new one while the flush after its rename fails (`write`), and checks
// that the new one is in place (`in_place`).
struct Writer {
  std::string name;
  std::function<void(const fs::path&)> before;
  std::function<std::string(const fs::path&)> write;
  std::function<void(const fs::path&)> in_place;
};

TEST(PublishedWrite, AFailedFlushAfterTheRenameIsNoFailedWrite) {
  if (testing::kDescriptorExhaustionSkipped) GTEST_SKIP() << testing::kDescriptorExhaustionSkipped;
  // Each step opens the store again by its path, so the steps share only what is on disk.
  const auto store_at = [](const fs::path& dir) { return *dist::ensure_package_store(dir / "store"); };
  const dist::InstalledObject old_record{dist::RawPath("4a7d1ed4-1a2b-4c3d-8e9f-0a1b2c3d4e5f"), {kRepoA}};
  // Same path as the old record with one repository more, so the two serialize differently and a
  // leftover old file cannot pass for the new one.
  const dist::InstalledObject new_record{dist::RawPath("4a7d1ed4-1a2b-4c3d-8e9f-0a1b2c3d4e5f"), {kRepoA, kRepoB}};
  std::vector<Writer> writers{
      {"store inventory record",
       [&](const fs::path& dir) {
         ASSERT_TRUE(dist::store_write_inventory_record(store_at(dir), kDigest, old_record));
       },
       [&](const fs::path& dir) {
         return outcome(dist::store_write_inventory_record(store_at(dir), kDigest, new_record));
       },
       [&](const fs::path& dir) {
         EXPECT_EQ(read_file(dist::store_record_path(store_at(dir), kDigest)), dist::installed_object_json(new_record));
       }},
      {"plugin environment index",
       [](const fs::path& dir) {
         ASSERT_TRUE(project::write_plugin_environment_index(index_of("/old"), dir / "i.json"));
       },
       [](const fs::path& dir) {
         return outcome(project::write_plugin_environment_index(index_of("/new"), dir / "i.json"));
       },
       [](const fs::path& dir) {
         // The quotes are part of the search, so the match is the whole JSON string and not the
         // start of a longer path.
         EXPECT_NE(read_file(dir / "i.json").find("\"/new\""), std::string::npos);
       }},
      {"package store object",
       [](const fs::path&) {},
       [&](const fs::path& dir) {
         testing::TargetFiles files;
         const auto manifest = testing::valid_plugin_manifest("org.zoq.terrain");
         const auto package = testing::publish_plugin_package(files, manifest, testing::valid_plugin_artifact(manifest),
                                                              {}, kRepoA);
         const auto archive = testing::cached_archive(files, package.artifact.archive.target, dir / "cache");
         const auto installed = dist::store_install_plugin_package(store_at(dir), package, archive,
                                                                   testing::valid_build_manifest(), false);
         // The digest is known only once the package has been built here, so it reaches the
         // in_place step through a file, written on success alone.
         if (installed) testing::write_file(dir / "digest", package.artifact_target.sha256);
         return outcome(installed);
       },
       [&](const fs::path& dir) {
         const auto record = dist::store_find_installed_object(store_at(dir), read_file(dir / "digest"));
         // The outer result says whether the lookup worked, the inner one whether it found a
         // record.
         ASSERT_TRUE(record && *record);
         EXPECT_EQ((*record)->repositories, std::set<std::string>{kRepoA});
       }},
      {"engine installation",
       [](const fs::path&) {},
       [](const fs::path& dir) {
         const auto engine = testing::write_engine_release(dir / "source");
         const auto release = testing::verified_engine_release(engine, dir / "source");
         std::vector<dist::VerifiedArchive> archives;
         for (const auto& target : engine.archives) archives.push_back({target, dir / "source" / target.path, {}});
         const std::vector<std::string> all{"docs", "runtime", "samples"};
         return outcome(
             dist::install_staged_release(release, all, archives, dir / "engines", ~0ull, installation_uuid()));
       },
       [](const fs::path& dir) {
         const fs::path root = dir / "engines" / dist::format_uuid(installation_uuid());
         EXPECT_TRUE(fs::is_regular_file(root / "zoqInstallation.json"));
       }},
  };
  // The signed archive transfer renames its verified ".partial" to the
  // ".zip"; the repository and the cache are opened beforehand, as opening
  // them writes too.
  const bool peer = fs::exists(testing::tuf_peer_directory() / "node_modules/@tufjs/models");
  // These live outside the lambdas because the steps hand them on: before fills them, write uses
  // them and in_place checks against them.
  std::optional<testing::EngineRelease> engine;
  std::optional<dist::repository::TrustedRepository> repository;
  std::optional<dist::ArchiveCache> cache;
  if (peer)
    writers.push_back(
        {"signed archive transfer",
         [&](const fs::path& dir) {
           engine = testing::write_engine_release(dir / "source");
           const auto mirror = testing::sign_engine_release(dir / "signed", dir / "source");
           auto opened =
               dist::repository::open_trusted_local_repository(mirror.mirror, mirror.trusted_root, dir / "trust");
           ASSERT_TRUE(opened) << opened.error().display();
           repository.emplace(std::move(*opened));
           cache.emplace(dist::open_archive_cache_under(dir / "data").value());
         },
         [&](const fs::path&) {
           // A failed ASSERT in before leaves only that lambda, so write still runs. This guard
           // keeps it from reading an empty optional, and as its answer is not "ok" the case is
           // reported as a failure.
           if (!repository) return std::string("no repository");
           return outcome(dist::transfer_signed_archive(*repository, *cache, engine->archives[0], {}));
         },
         [&](const fs::path& dir) {
           const dist::Target& runtime = engine->archives[0];
           EXPECT_EQ(read_file(cache->path / (runtime.sha256 + ".zip")), read_file(dir / "source" / runtime.path));
           // Closes the repository before the loop's TempDir removes the directory it was opened
           // in.
           repository.reset();
         }});
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    testing::TempDir dir;
    writer.before(dir.path());
    std::string answer;
    {
      // Only the write runs under the failing flush: the old file was put in place before this
      // scope, and the result is read after it.
      const testing::FlushFailsAfterRename failing;
      answer = writer.write(dir.path());
      // Had there been no rename, no flush after one could have failed, and an "ok" would prove
      // nothing.
      EXPECT_GE(testing::FlushFailsAfterRename::renames(), 1);
    }
    EXPECT_EQ(answer, "ok");
    writer.in_place(dir.path());
  }
  // The skip comes last so that the other writers have been checked by then; a failure among them
  // still outweighs it.
  if (!peer) GTEST_SKIP() << "the TUF peer is not installed: the signed archive transfer was not tried";
}

}  // namespace
}  // namespace zoq::core
