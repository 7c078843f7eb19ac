// Signed plugin artifacts, indexes and catalogs, and signed content packages,
// read from repositories signed by the TUF peer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/distribution/content/signed_content_package.hpp"
#include "zoq/distribution/plugin/signed_plugin_index.hpp"
#include "zoq/distribution/repository/request_stop.hpp"
#include "zoq/distribution/repository/signed_targets.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"

namespace zoq::distribution {
namespace {

using testing::PluginPublication;
using testing::TargetFiles;

// Drops the value of a success, for cases that check only whether a read worked or which error it
// gave.
template <class T>
std::string outcome(const std::expected<T, DistributionError>& result) {
  return result ? "ok" : result.error().display();
}

// Joins the artifact paths in the order returned, so a comparison checks order as well as content.
// A success without packages gives an empty string.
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
  // The fixture's paths belong to its own build. Once the build changes, the manifest and payload
  // paths must move with it, or the package would be refused for lying outside its namespace. For
  // terrain and the default build the directory is plugins/artifacts/zoq-1.2.3/terrain-linux/.
  artifact.native.engine_build = build;
  const std::string directory = "plugins/artifacts/" + build + "/" + artifact.artifact + "/";
  artifact.plugin_manifest.path = directory + "plugin.json";
  artifact.archive.target.path = directory + "payload.zip";
  // Adds the documents to files and returns the package as a reader should later see it, except
  // for the repository digest, which exists only once the files have been signed.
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
  // Signing covers the files as they are now, so each package has to be added before this line.
  testing::PublishedRepository published(files);
  auto repo = published.mirror();
  const BuildManifest build = testing::valid_build_manifest();

  // Passing false limits the index to the directory of this build; passing true, as in the next
  // call, adds sky from zoq-2.0.0. Results come in path order, so fog is first although it was
  // published last.
  EXPECT_EQ(paths(load_signed_plugin_index(repo, build, false)),
            "plugins/artifacts/zoq-1.2.3/fog-linux/artifact.json;plugins/artifacts/zoq-1.2.3/terrain-linux/artifact.json;"
            "plugins/artifacts/zoq-1.2.3/water-linux/artifact.json;");
  EXPECT_EQ(paths(load_signed_plugin_index(repo, build, true)),
            "plugins/artifacts/zoq-1.2.3/fog-linux/artifact.json;plugins/artifacts/zoq-1.2.3/terrain-linux/artifact.json;"
            "plugins/artifacts/zoq-1.2.3/water-linux/artifact.json;plugins/artifacts/zoq-2.0.0/sky-linux/artifact.json;");
  // The catalog also applies compatibility: fog goes because of its ABI and sky because of its
  // build, which leaves terrain and water.
  auto catalog = load_signed_plugin_catalog(repo, build);
  ASSERT_TRUE(catalog) << catalog.error().display();
  // Fills in the digest that was unknown at publication, so that the whole packages can be
  // compared.
  terrain.repository = water.repository = published.root_digest();
  EXPECT_EQ(*catalog, (std::vector{terrain, water}));
  // A lock entry keeps the ids, the signed target of the artifact document and the trust root, but
  // no version. That is why reading a locked artifact back takes the version as a separate
  // argument.
  EXPECT_EQ(clone_verified_plugin_package(catalog->front()),
            (LockedArtifact{"org.zoq.terrain", "terrain", "terrain-linux", terrain.artifact_target,
                            {Provenance::trusted_tuf, published.root_digest()}}));

  // A repository with targets but no plugins is a valid empty index, not an error.
  TargetFiles nothing{{"catalog/readme.txt", "none"}};
  testing::PublishedRepository empty(nothing);
  auto empty_repo = empty.mirror();
  EXPECT_EQ(paths(load_signed_plugin_index(empty_repo, build, true)), "");
  EXPECT_EQ(paths(load_signed_plugin_catalog(empty_repo, build)), "");
}

TEST(SignedPluginIndex, RefusedRepositories) {
  const std::string prefix = "invalid distribution metadata: ";
  // The expected text "integrity" is a marker: for those cases only the kind of the error is
  // compared, and for the others the full display text.
  struct Case {
    std::string name;
    std::function<void(TargetFiles&)> publish;
    std::string expected;
  } cases[] = {
      {"manifest of another version",
       [](TargetFiles& f) {
         // The ids agree and the versions differ by the build tag +b, which counts as part of the
         // identity.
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
         // Moves only the stored artifact.json. The document inside still names terrain-linux, so
         // its own fields lead to a directory other than the one it was found in.
         options.artifact_path = "plugins/artifacts/zoq-1.2.3/elsewhere/artifact.json";
         publish(f, "org.zoq.terrain", "zoq-1.2.3", options);
       },
       prefix + "plugin targets do not match the signed artifact namespace"},
      {"stored under another build",
       [](TargetFiles& f) {
         PluginPublication options;
         // The reverse mismatch: the path is the normal one for zoq-1.2.3, but the document, its
         // manifest and its payload say zoq-9.9.9.
         options.artifact_path = "plugins/artifacts/zoq-1.2.3/terrain-linux/artifact.json";
         publish(f, "org.zoq.terrain", "zoq-9.9.9", options);
       },
       prefix + "plugin targets do not match the signed artifact namespace"},
      {"payload in another directory",
       [](TargetFiles& f) {
         PluginManifest manifest = testing::valid_plugin_manifest("org.zoq.terrain");
         PluginArtifact artifact = testing::valid_plugin_artifact(manifest);
         // Still inside the directory of the build, but not in the artifact's own, so a payload
         // location shared between artifacts is refused.
         artifact.archive.target.path = "plugins/artifacts/zoq-1.2.3/shared/payload.zip";
         testing::publish_plugin_package(f, manifest, artifact);
       },
       prefix + "plugin targets do not match the signed artifact namespace"},
      {"payload signed with other bytes",
       [](TargetFiles& f) {
         auto package = publish(f, "org.zoq.terrain");
         // The artifact document already records the original bytes, and the repository then signs
         // the longer ones. Both records are signed, but they disagree about the payload.
         f[package.artifact.archive.target.path] += "x";
       },
       "integrity"},
      {"payload missing",
       [](TargetFiles& f) {
         auto package = publish(f, "org.zoq.terrain");
         // Removed before signing, so the repository's metadata has no entry for a payload that
         // the artifact document still names.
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
    // Opening the repository makes requests of its own; clearing them leaves only those made while
    // loading the index.
    server.clear_requests();
    auto index = load_signed_plugin_index(repo, testing::valid_build_manifest(), true);
    if (c.expected == "integrity") {
      ASSERT_FALSE(index) << c.name;
      EXPECT_EQ(index.error().kind(), DistributionError::Kind::Integrity) << c.name;
    } else {
      EXPECT_EQ(paths(index), c.expected) << c.name;
    }
    // Even the payload cases have to be refused from the signed records alone, without downloading
    // an archive. This needs the HTTPS server, which records the requests, and not a plain mirror.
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
  // The identifier becomes part of a target path, where "../" would step out of the artifact
  // directory. It must be rejected before it is used.
  build.build_id = "../zoq";
  for (bool others : {false, true}) EXPECT_NE(paths(load_signed_plugin_index(repo, build, others)), "");
  // Holds for both values of the flag, so the identifier is checked even when the artifacts of
  // other builds are wanted too.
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
      // Published into a throwaway map, because the padding can be worked out only from the size
      // of the unpadded documents.
      auto plain = publish(probe, "org.zoq.p" + std::to_string(i));
      // The artifact and manifest documents both count towards the budget, so both are subtracted
      // from the quarter; for 64 MiB a quarter is 16,777,216 bytes. Only the last package gets the
      // extra byte, which puts the total exactly one over.
      options[i].artifact_padding =
          plugin_index_metadata_budget / 4 - plain.artifact_bytes.size() - plain.manifest_bytes.size() + (i == 3 ? extra : 0);
      auto padded = publish(files, "org.zoq.p" + std::to_string(i), "zoq-1.2.3", options[i]);
      spent += padded.artifact_bytes.size() + padded.manifest_bytes.size();
    }
    // Confirms that padding added exactly the bytes asked for. Without it, a change in the
    // fixtures could shift the total and the limit would no longer be tested at its edge.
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
  // Fills the limit exactly with artifacts of this build; the one below belongs to another build
  // and is number 4,097 only when those are included.
  for (int i = 0; i < 4096; ++i) publish(files, "org.zoq.p" + std::to_string(i));
  // The body is not a valid artifact document. The expected error is about the count, so the count
  // must be checked before the documents are read.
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

  // The lock entry and version are enough to find the package again, and the result must equal the
  // published one in full.
  auto read = read_locked_plugin_artifact(repo, locked, version);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, terrain);

  const std::string prefix = "invalid distribution metadata: ";
  LockedArtifact other_root = locked;
  // Has the form of a digest, 64 hex digits, but is not the root of this repository.
  other_root.provenance.repository = std::string(64, 'e');
  LockedArtifact local = locked;
  // A local artifact has no trust root at all and gets the same answer as one with a foreign root.
  local.provenance = {Provenance::explicit_local, std::nullopt};
  LockedArtifact other_package = locked;
  other_package.package = "terrain2";
  PluginVersion with_build = version;
  // The signed document is unchanged, but a build tag in the requested version is already a
  // different selection. The match is exact, not by precedence, which in semantic versioning
  // ignores build tags.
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

TEST(SignedContentPackage, ReadsTheRequestedIdentityOnly) {
  TargetFiles files;
  auto sample = testing::publish_content_package(
      files, testing::valid_content_package(ContentKind::sample, "org.zoq.first-steps", "1.0.0"));
  // A document of 1.0.0+b published where 1.0.0 belongs.
  auto tagged = testing::publish_content_package(
      files, testing::valid_content_package(ContentKind::template_, "org.zoq.arena", "1.0.0+b"));
  const std::string base = "content/template/org.zoq.arena/";
  // Copied before signing, so the document at the 1.0.0 path is properly signed and only its
  // content is wrong: it still calls itself 1.0.0+b. The identity check has to catch this, as the
  // signature cannot.
  files[base + "1.0.0/manifest.json"] = files[base + "1.0.0+b/manifest.json"];
  // Payload bytes that differ from the signed record.
  auto altered = testing::publish_content_package(
      files, testing::valid_content_package(ContentKind::sample, "org.zoq.altered", "2.0.0"));
  // The descriptor recorded the shorter payload, and the altered one is what gets signed, so the
  // two signed records disagree.
  files["content/sample/org.zoq.altered/2.0.0/payload.zip"] += "x";
  testing::PublishedRepository published(files);
  auto repo = published.mirror();

  auto read = read_signed_content_package(repo, "org.zoq.first-steps", "1.0.0", ContentKind::sample);
  ASSERT_TRUE(read) << read.error().display();
  sample.repository = published.root_digest();
  EXPECT_EQ(*read, sample);

  const std::string prefix = "invalid distribution metadata: ";
  // The requested kind, id and version form the target path. Asking for first-steps as a template
  // therefore looks in another directory and finds nothing, while the malformed id is refused
  // before any lookup.
  struct Case {
    std::string id, version;
    ContentKind kind;
    std::string expected;
  } cases[] = {
      {"org.zoq.arena", "1.0.0", ContentKind::template_, prefix + "signed content does not match the requested identity"},
      {"org.zoq.arena", "1.0.0+b", ContentKind::template_, "ok"},
      {"org.zoq.first-steps", "1.0.0", ContentKind::template_,
       prefix + "target is absent from top-level signed metadata: content/template/org.zoq.first-steps/1.0.0/manifest.json"},
      {"Org.Zoq", "1.0.0", ContentKind::sample, prefix + "invalid plugin identifier: Org.Zoq"},
      {"org.zoq.altered", "2.0.0", ContentKind::sample, "integrity"},
  };
  for (const auto& c : cases) {
    auto got = read_signed_content_package(repo, c.id, c.version, c.kind);
    if (c.expected == "integrity") {
      ASSERT_FALSE(got) << c.id;
      EXPECT_EQ(got.error().kind(), DistributionError::Kind::Integrity);
    } else {
      EXPECT_EQ(outcome(got), c.expected) << c.id << " " << c.version;
    }
  }
  (void)tagged;
  (void)altered;
}

TEST(SignedContentPackage, ListingsReadOneKindInPathOrderAndFailWhole) {
  TargetFiles files;
  // Published out of order on purpose, so a sorted listing cannot come from the order of
  // publication.
  for (auto [id, version] : {std::pair{"org.zoq.b", "1.0.0"}, {"org.zoq.a", "1.0.0-rc.1"}, {"org.zoq.a", "1.0.0"}})
    testing::publish_content_package(files, testing::valid_content_package(ContentKind::sample, id, version));
  testing::publish_content_package(files, testing::valid_content_package(ContentKind::template_, "org.zoq.t", "1.0.0"));
  // Signs the given files afresh on each call, so altered copies can be listed without touching
  // the originals.
  const auto listed = [](const TargetFiles& published) {
    const testing::PublishedRepository signed_(published);
    auto repo = signed_.mirror();
    std::vector<std::string> out;
    for (ContentKind kind : {ContentKind::sample, ContentKind::template_}) {
      auto packages = list_signed_content(repo, kind);
      // Throws away what was collected so far, so a failure shows up as a list with one entry, the
      // error.
      if (!packages) return std::vector<std::string>{packages.error().display()};
      for (const auto& p : *packages) out.push_back(p.content.id + "@" + p.content.version.text());
      // Ends the group of one kind, so that an item listed under the wrong kind would change the
      // result.
      out.push_back("|");
    }
    return out;
  };
  // Paths decide the order: 1.0.0-rc.1 precedes 1.0.0 because '-' sorts before the '/' that
  // follows the plain version in its path.
  EXPECT_EQ(listed(files), (std::vector<std::string>{"org.zoq.a@1.0.0-rc.1", "org.zoq.a@1.0.0", "org.zoq.b@1.0.0", "|",
                                                     "org.zoq.t@1.0.0", "|"}));

  // A valid document, reused at bad paths so that the error can come only from the path.
  const std::string good = files["content/sample/org.zoq.b/1.0.0/manifest.json"];
  const std::string prefix = "invalid distribution metadata: ";
  // The first path has no version directory. The second has one level too many, so the version is
  // read as "1.0.0/extra" and parsing stops at the slash.
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"content/sample/org.zoq.bare/manifest.json", prefix + "signed content descriptor has an invalid identity"},
      {"content/sample/org.zoq.b/1.0.0/extra/manifest.json", prefix + "unexpected character '/' after patch version number"},
  };
  for (const auto& c : cases) {
    TargetFiles broken = files;
    // The good samples stay in place, so the cases show that one bad path fails the listing as a
    // whole instead of being skipped.
    broken[c.path] = good;
    const auto got = listed(broken);
    EXPECT_EQ(got, std::vector<std::string>{c.expected}) << c.path;
  }
}

// Many descriptors over loopback HTTPS.
TargetFiles many_samples(int count) {
  TargetFiles files;
  // Starting at 100 keeps the ids at three digits for up to 900 samples, so path order equals
  // number order: s100, s101 and so on.
  for (int i = 0; i < count; ++i)
    testing::publish_content_package(
        files, testing::valid_content_package(ContentKind::sample, "org.zoq.s" + std::to_string(100 + i), "1.0.0"));
  return files;
}

TEST(SignedContentPackage, ParallelReadsOfOneHttpsRepositoryEachGetTheirOwnBytes) {
  const TargetFiles files = many_samples(96);
  const testing::PublishedRepository published(files);
  testing::HttpsServer server(published.directory());
  const auto repo = published.https(server);

  auto listed = list_signed_content(repo, ContentKind::sample);
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 96u);
  for (int i = 0; i < 96; ++i) {
    const auto& package = (*listed)[static_cast<std::size_t>(i)];
    EXPECT_EQ(package.content.id, "org.zoq.s" + std::to_string(100 + i));
    // Compares with the source file, so a reply delivered for another target would be noticed
    // here.
    EXPECT_EQ(package.bytes, files.at(package.manifest.path)) << package.manifest.path;
  }

  // Threads of their own hammer the same repository (and its one client)
  // beside a listing.
  std::vector<Target> targets;
  for (const auto& package : *listed) targets.push_back(package.manifest);
  // Counted atomically because all four threads add to it; the assertion waits until they have
  // finished.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
          // 7 shares no factor with 96, so each thread visits every target once per round. The
          // offset of 13 per thread makes them ask for different targets at the same moment: at i
          // = 0 they start at 0, 13, 26 and 39.
          const Target& target = targets[(i * 7 + static_cast<std::size_t>(t) * 13) % targets.size()];
          // The last argument caps the read at 1 MiB.
          auto bytes = repository::read_signed_target(repo, target, 1 << 20);
          if (!bytes || *bytes != files.at(target.path)) ++wrong;
        }
      }
    });
  }
  // Runs on this thread while the readers are still busy.
  auto again = list_signed_content(repo, ContentKind::sample);
  // Join before any ASSERT can return: destroying a thread that is still joinable ends the
  // process.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  ASSERT_TRUE(again) << again.error().display();
  ASSERT_EQ(again->size(), 96u);
  for (std::size_t i = 0; i < again->size(); ++i) EXPECT_EQ((*again)[i], (*listed)[i]);
}

TEST(SignedContentPackage, AListingReadsOneDescriptorAtATimeInPathOrder) {
  const TargetFiles files = many_samples(96);
  const testing::PublishedRepository published(files);
  testing::HttpsServer server(published.directory());
  const auto repo = published.https(server);
  // Each reply pauses mid-body, so reads made at once would overlap.
  testing::ScriptedReply slow;
  // Sends 10 bytes, then waits 10 ms, which holds each request open long enough for a second one
  // to be seen.
  slow.stall_after = 10;
  slow.stall_seconds = 0.01;
  server.script("/good/targets/content/sample/", slow, true);
  // Drops the requests made while opening the repository, so the list below holds only those of
  // the listing.
  server.clear_requests();

  auto listed = list_signed_content(repo, ContentKind::sample);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(listed->size(), 96u);
  std::vector<std::string> read, expected;
  for (int i = 0; i < 96; ++i)
    expected.push_back("/good/targets/content/sample/org.zoq.s" + std::to_string(100 + i) + "/1.0.0/manifest.json");
  for (const testing::RecordedRequest& request : server.requests()) {
    read.push_back(request.path);
    // Counts the requests open at that moment, this one included, so 1 means that nothing
    // overlapped.
    EXPECT_EQ(request.in_flight, 1) << request.path;
  }
  // Comparing the complete lists also rules out repeated reads and requests for payloads or
  // metadata.
  EXPECT_EQ(read, expected);
}

TEST(SignedContentPackage, AStoppedListingEndsAtItsReadsNextLookAtTheStop) {
  // Descriptors whose server stalls mid-body hold a cancelled listing only
  // until the read's next look at the stop, not for the idle timeout.
  const TargetFiles files = many_samples(48);
  const testing::PublishedRepository published(files);
  testing::HttpsServer server(published.directory());
  const auto repo = published.https(server);
  testing::ScriptedReply stall;
  stall.stall_after = 10;
  // Far longer than the test may take, so finishing in time is possible only if the stop
  // interrupts a stalled read.
  stall.stall_seconds = 60;
  server.script("/good/targets/content/sample/", stall, true);
  const auto start = std::chrono::steady_clock::now();
  // The scope must be a named object that lives through the call; a temporary would end at once
  // and take the stop with it. The condition turns true 500 ms after the start, when the first
  // reply is already stalling.
  const repository::RequestStopScope scope(
      [start] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500); });
  auto listed = list_signed_content(repo, ContentKind::sample);
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().display().find("request stopped"), std::string::npos) << listed.error().display();
  // Twenty seconds leaves slow machines ample room above the half second, yet lies well under the
  // 60 seconds of a single stall.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace zoq::distribution
