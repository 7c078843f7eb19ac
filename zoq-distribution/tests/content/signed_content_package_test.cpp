// Signed content packages, read from repositories signed by the TUF peer.
#include "zoq/distribution/content/signed_content_package.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zoq/distribution/repository/request_stop.hpp"
#include "zoq/distribution/repository/signed_targets.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/signed_packages.hpp"

namespace zoq::distribution {
namespace {

using testing::TargetFiles;

// Drops the value, so results of different types can be compared as "ok" or an error text.
template <class T>
std::string outcome(const std::expected<T, DistributionError>& result) {
  return result ? "ok" : result.error().display();
}

TEST(SignedContentPackage, ReadsTheRequestedIdentityOnly) {
  TargetFiles files;
  // The returned record is kept as the expected result of the read below.
  auto sample = testing::publish_content_package(
      files, testing::valid_content_package(ContentKind::sample, "org.zoq.first-steps", "1.0.0"));
  // A document of 1.0.0+b published where 1.0.0 belongs.
  auto tagged = testing::publish_content_package(
      files, testing::valid_content_package(ContentKind::template_, "org.zoq.arena", "1.0.0+b"));
  const std::string base = "content/template/org.zoq.arena/";
  // Copied before the repository is built, so the document is a properly published target at the
  // wrong path. Only comparing its contents with the request can expose it.
  files[base + "1.0.0/manifest.json"] = files[base + "1.0.0+b/manifest.json"];
  // Payload bytes that differ from the signed record.
  auto altered = testing::publish_content_package(
      files, testing::valid_content_package(ContentKind::sample, "org.zoq.altered", "2.0.0"));
  // The manifest was produced earlier and stays as it was, so it no longer agrees with the payload
  // that gets published.
  files["content/sample/org.zoq.altered/2.0.0/payload.zip"] += "x";
  testing::PublishedRepository published(files);
  auto repo = published.mirror();

  auto read = read_signed_content_package(repo, "org.zoq.first-steps", "1.0.0", ContentKind::sample);
  ASSERT_TRUE(read) << read.error().display();
  // The root digest comes from the published repository, which didn't exist when the record was
  // made, so it is filled in before comparing.
  sample.repository = published.root_digest();
  EXPECT_EQ(*read, sample);

  const std::string prefix = "invalid distribution metadata: ";
  // Asking for 1.0.0 and getting 1.0.0+b is a mismatch, while asking for 1.0.0+b succeeds, so
  // build metadata counts as part of the identity. The kind selects the directory, so a sample
  // requested as a template is reported as an absent target.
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
      // Only the kind of error is fixed here, not its wording.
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
  // Published out of order on purpose, so the sorted result can't simply echo this sequence.
  for (auto [id, version] : {std::pair{"org.zoq.b", "1.0.0"}, {"org.zoq.a", "1.0.0-rc.1"}, {"org.zoq.a", "1.0.0"}})
    testing::publish_content_package(files, testing::valid_content_package(ContentKind::sample, id, version));
  testing::publish_content_package(files, testing::valid_content_package(ContentKind::template_, "org.zoq.t", "1.0.0"));
  // Signs the given files as a new repository and lists both kinds, closing each with "|" so that
  // an item under the wrong kind is visible.
  const auto listed = [](const TargetFiles& published) {
    const testing::PublishedRepository signed_(published);
    auto repo = signed_.mirror();
    std::vector<std::string> out;
    for (ContentKind kind : {ContentKind::sample, ContentKind::template_}) {
      auto packages = list_signed_content(repo, kind);
      // Returns the message alone and discards what was collected for an earlier kind.
      if (!packages) return std::vector<std::string>{packages.error().display()};
      for (const auto& p : *packages) out.push_back(p.content.id + "@" + p.content.version.text());
      out.push_back("|");
    }
    return out;
  };
  // Paths are compared as text: "1.0.0-rc.1/" comes before "1.0.0/" because '-' sorts before '/'.
  EXPECT_EQ(listed(files), (std::vector<std::string>{"org.zoq.a@1.0.0-rc.1", "org.zoq.a@1.0.0", "org.zoq.b@1.0.0", "|",
                                                     "org.zoq.t@1.0.0", "|"}));

  // A valid descriptor reused at bad paths, which leaves the path as the only fault.
  const std::string good = files["content/sample/org.zoq.b/1.0.0/manifest.json"];
  const std::string prefix = "invalid distribution metadata: ";
  // The first path has no version segment. In the second, everything between the id and the file
  // name is taken as the version, so "1.0.0/extra" fails at its slash.
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"content/sample/org.zoq.bare/manifest.json", prefix + "signed content descriptor has an invalid identity"},
      {"content/sample/org.zoq.b/1.0.0/extra/manifest.json", prefix + "unexpected character '/' after patch version number"},
  };
  for (const auto& c : cases) {
    TargetFiles broken = files;
    broken[c.path] = good;
    const auto got = listed(broken);
    // A single element proves that the good samples beside the broken one aren't returned either.
    EXPECT_EQ(got, std::vector<std::string>{c.expected}) << c.path;
  }
}

// Many descriptors over loopback HTTPS.
TargetFiles many_samples(int count) {
  TargetFiles files;
  // Counting from 100 keeps the ids three digits wide for up to 900 samples, so path order equals
  // numeric order. Counting from 0 would put s10 before s2.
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
    // Looks up the expected bytes by the package's own path, so replies swapped between two
    // targets would be caught.
    EXPECT_EQ(package.bytes, files.at(package.manifest.path)) << package.manifest.path;
  }

  // Threads of their own hammer the same repository (and its one client)
  // beside a listing.
  std::vector<Target> targets;
  for (const auto& package : *listed) targets.push_back(package.manifest);
  // The reader threads only count failures; the expectation is checked on the test's thread after
  // they end.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it. The other captures are
    // references, which hold because the threads are joined before those objects go away.
    readers.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
          // 7 shares no factor with 96, so each round visits every target once, in a scattered
          // order. The offset separates the threads: thread 0 starts at 0, 7, 14 and thread 1 at
          // 13, 20, 27.
          const Target& target = targets[(i * 7 + static_cast<std::size_t>(t) * 13) % targets.size()];
          auto bytes = repository::read_signed_target(repo, target, 1 << 20);
          if (!bytes || *bytes != files.at(target.path)) ++wrong;
        }
      }
    });
  }
  auto again = list_signed_content(repo, ContentKind::sample);
  // Joins before the first ASSERT, which may return early; destroying a thread that is still
  // joinable ends the process.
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
  slow.stall_after = 10;
  slow.stall_seconds = 0.01;
  server.script("/good/targets/content/sample/", slow, true);
  // Forgets requests recorded so far, so the comparison below sees those of the listing alone.
  server.clear_requests();

  auto listed = list_signed_content(repo, ContentKind::sample);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(listed->size(), 96u);
  std::vector<std::string> read, expected;
  for (int i = 0; i < 96; ++i)
    expected.push_back("/good/targets/content/sample/org.zoq.s" + std::to_string(100 + i) + "/1.0.0/manifest.json");
  for (const testing::RecordedRequest& request : server.requests()) {
    read.push_back(request.path);
    // A count of 1 means that no other request was open beside this one.
    EXPECT_EQ(request.in_flight, 1) << request.path;
  }
  // Equality of the whole list also rules out repeated or additional requests during the listing.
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
  stall.stall_seconds = 60;
  server.script("/good/targets/content/sample/", stall, true);
  const auto start = std::chrono::steady_clock::now();
  // The stop begins to answer true 500 ms after `start`. The scope needs a name: an unnamed
  // temporary would end before the listing began.
  const repository::RequestStopScope scope(
      [start] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500); });
  auto listed = list_signed_content(repo, ContentKind::sample);
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().display().find("request stopped"), std::string::npos) << listed.error().display();
  // Well below the 60 seconds of a single stall, so the listing can't pass by waiting one out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace zoq::distribution
