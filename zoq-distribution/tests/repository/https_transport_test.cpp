// The HTTPS transport against a real loopback HTTPS server: scope, statuses,
// streaming, idle timeouts, connection reuse, and the consistent-target
// rewrite of the repository transport.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zoq/distribution/repository/https_transport.hpp"
#include "zoq/distribution/repository/repository_transport.hpp"
#include "zoq/distribution/repository/request_stop.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution::repository {
namespace {

using testing::ScriptedReply;
using tuf::TransportErrorKind;

// Stands in for a digest by its form alone, 64 lowercase hex digits. The transport compares no
// digests, so it need not match the content of the file stored under it.
const std::string hash(64, 'a');

// Gives each test its own directory and server with three files in place. The tests script replies
// for single paths, and paths without a script are served from the directory.
class HttpsTransportTest : public ::testing::Test {
 protected:
  HttpsTransportTest() : server_(root_.path()) {
    testing::write_file(root_ / "repo/metadata/1.root.json", "root one");
    testing::write_file(root_ / ("repo/targets/plugins/acme/x/" + hash + ".artifact.json"), "artifact");
    // Large enough to be cut up by the timing tests: a stall after 1000 bytes leaves most of it
    // unsent, and pieces of 30,000 bytes make ten.
    testing::write_file(root_ / "repo/targets/big.bin", std::string(300'000, 'b'));
  }

  // The server's own authority is filled in only when the caller named none. A test that needs the
  // system store has to call build_https_client itself, since this helper would replace the unset
  // value.
  HttpsTransport transport(HttpsClientOptions options = {}) {
    if (!options.ca_file) options.ca_file = server_.ca_file();
    auto built = build_https_client(metadata(), targets(), options);
    EXPECT_TRUE(built.has_value());
    return *built;
  }
  // The trailing slash matters, because the tests append file names directly to this base.
  std::string metadata() const { return server_.base_url() + "repo/metadata/"; }
  std::string targets() const { return server_.base_url() + "repo/targets/"; }

  // The directory must be declared before the server, which is constructed from its path.
  // Destruction runs in reverse, so the server goes before the files it serves.
  testing::TempDir root_;
  testing::HttpsServer server_;
};

// The whole body, or the first error's display text.
std::string drain(tuf::ChunkStream& stream) {
  std::string body;
  for (;;) {
    auto chunk = stream.next();
    // A failure part way drops the bytes read so far and returns the error with a prefix, so one
    // string comparison tells a complete body from a broken one.
    if (!chunk) return "error: " + chunk.error().display();
    // A chunk without a value is the normal end of the body.
    if (!*chunk) return body;
    body += **chunk;
  }
}

TEST(ConsistentTargetRewrite, MapsHashedNamesOntoTheRepositoryLayout) {
  const std::string base = "https://repo.example/r/targets/";
  const std::string upper(64, 'A');
  // The hash moves from the front of the path to the front of the file name:
  // "<hash>.catalog/stable.json" becomes "catalog/<hash>.stable.json", with the query kept. Names
  // without a directory stay as they are, as do uppercase or 63-digit prefixes and URLs outside
  // the targets base. Port 443 is the https default, so it counts as the same base and is dropped
  // from the result, while 444 does not match.
  struct Case {
    std::string url, expected;
  } cases[] = {
      {base + hash + ".plugins/acme/x/artifact.json", base + "plugins/acme/x/" + hash + ".artifact.json"},
      {base + hash + ".catalog/stable.json?x=1", base + "catalog/" + hash + ".stable.json?x=1"},
      {base + hash + ".readme.txt", base + hash + ".readme.txt"},
      {base + upper + ".catalog/stable.json", base + upper + ".catalog/stable.json"},
      {base + hash.substr(1) + ".catalog/stable.json", base + hash.substr(1) + ".catalog/stable.json"},
      {"https://repo.example/r/metadata/3.root.json", "https://repo.example/r/metadata/3.root.json"},
      {"https://repo.example:444/r/targets/" + hash + ".a/b", "https://repo.example:444/r/targets/" + hash + ".a/b"},
      {"https://repo.example:443/r/targets/" + hash + ".a/b", "https://repo.example:443/r/targets/a/" + hash + ".b"},
      {"file:///m/targets/" + hash + ".dir%20x/f.json", "file:///m/targets/dir%20x/" + hash + ".f.json"},
  };
  for (const auto& c : cases) {
    // The file row lies under another base, and a URL is rewritten only below the base it is given
    // with.
    const std::string targets = c.url.starts_with("file:") ? "file:///m/targets/" : base;
    EXPECT_EQ(rewrite_consistent_target_url(c.url, targets), c.expected) << c.url;
  }
}

TEST_F(HttpsTransportTest, RefusesEveryUrlOutsideTheRepositoryBeforeSending) {
  const std::string host = "https://127.0.0.1:" + std::to_string(server_.port());
  // Nothing needs to listen on the next port, because the URL must be refused before a connection
  // is tried.
  const std::string other_port = "https://127.0.0.1:" + std::to_string(server_.port() + 1) + "/repo/metadata/1.root.json";
  // Scope covers scheme, user info, host, port and the path after dot segments are resolved, so
  // "metadata/../other" counts as "other", also when the dots are percent-encoded. Even an empty
  // query or a fragment is enough for refusal.
  const std::vector<std::string> refused = {
      other_port,
      host + "/repo/other/x",
      host + "/repo/metadata/../other/x",
      host + "/repo/metadata/%2e%2E/other/x",
      host + "/repo/metadata/1.root.json?",
      host + "/repo/metadata/1.root.json#top",
      "https://user@127.0.0.1:" + std::to_string(server_.port()) + "/repo/metadata/1.root.json",
      "https://:pw@127.0.0.1:" + std::to_string(server_.port()) + "/repo/metadata/1.root.json",
      "http://127.0.0.1:" + std::to_string(server_.port()) + "/repo/metadata/1.root.json",
      "not a url",
  };
  auto client = transport();
  for (const auto& url : refused) {
    auto fetched = https_fetch(client, url);
    ASSERT_FALSE(fetched.has_value()) << url;
    EXPECT_EQ(fetched.error().kind(), TransportErrorKind::Other);
    // The url field holds a fixed text here and not the refused URL, so user info such as ":pw"
    // does not reach the message.
    EXPECT_EQ(fetched.error().url(), "repository URL outside configured scope") << url;
    EXPECT_FALSE(fetched.error().cause_text().has_value());
  }
  EXPECT_TRUE(server_.requests().empty());
  // Dot segments alone do not refuse a URL: this one resolves to /repo/targets/b.json, which is
  // still inside the targets base.
  EXPECT_TRUE(url_in_repository_scope(client, host + "/repo/targets/a/../b.json"));
}

TEST_F(HttpsTransportTest, StatusesMapToTheTransportErrorKinds) {
  server_.script("/repo/metadata/2.root.json", {});  // the file is absent: 404
  ScriptedReply redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", server_.base_url() + "repo/metadata/1.root.json"}};
  server_.script("/repo/metadata/timestamp.json", redirect);
  ScriptedReply unavailable;
  unavailable.status = 503;
  // The server sends its own reason phrase, but the expected cause below says "Service
  // Unavailable". The text is derived from the status code, so a server cannot put its words into
  // the error.
  unavailable.reason = "Come Back Later";
  server_.script("/repo/metadata/snapshot.json", unavailable);
  ScriptedReply partial;
  // Although 206 is a success status, it announces a part of the file. A plain fetch asks for the
  // whole, so it has to be an error.
  partial.status = 206;
  partial.body = "x";
  server_.script("/repo/metadata/targets.json", partial);
  ScriptedReply odd;
  // No standard phrase exists for 599, which exercises the placeholder text.
  odd.status = 599;
  server_.script("/repo/metadata/odd.json", odd);

  auto client = transport();
  auto ok = https_fetch(client, metadata() + "1.root.json");
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  EXPECT_EQ(drain(**ok), "root one");

  auto missing = https_fetch(client, metadata() + "2.root.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), TransportErrorKind::FileNotFound);
  EXPECT_EQ(missing.error().url(), metadata() + "2.root.json");
  // A 404 is told apart by its kind alone and has no cause text, unlike the statuses below, which
  // share the kind Other and differ in their cause.
  EXPECT_FALSE(missing.error().cause_text().has_value());

  struct Case {
    std::string file, cause;
  } cases[] = {{"timestamp.json", "unexpected HTTP status 302 Found"},
               {"snapshot.json", "unexpected HTTP status 503 Service Unavailable"},
               {"targets.json", "unexpected HTTP status 206 Partial Content"},
               {"odd.json", "unexpected HTTP status 599 <unknown status code>"}};
  for (const auto& c : cases) {
    auto failed = https_fetch(client, metadata() + c.file);
    ASSERT_FALSE(failed.has_value()) << c.file;
    EXPECT_EQ(failed.error().kind(), TransportErrorKind::Other);
    EXPECT_EQ(failed.error().url(), metadata() + c.file);
    EXPECT_EQ(failed.error().cause_text(), c.cause);
  }
  // The redirect target was never asked for: 1.root.json was fetched once.
  int root_requests = 0;
  // The comparison adds 0 or 1, so the sum counts the requests for this path.
  for (const auto& request : server_.requests()) root_requests += request.path == "/repo/metadata/1.root.json";
  EXPECT_EQ(root_requests, 1);
}

TEST_F(HttpsTransportTest, VerifiesTheServerAgainstTheSystemStoreWithoutTheTestAuthority) {
  // Built without the fixture's helper so that no authority file is set. Building still succeeds,
  // because trust in the server is decided only when a fetch connects.
  auto built = build_https_client(metadata(), targets());
  ASSERT_TRUE(built.has_value());
  auto fetched = https_fetch(*built, metadata() + "1.root.json");
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().kind(), TransportErrorKind::Other);
  EXPECT_EQ(fetched.error().url(), metadata() + "1.root.json");
  // Looks for one word and leaves the rest of the wording open, since it describes a TLS failure.
  EXPECT_NE(fetched.error().cause_text().value_or("").find("certificate"), std::string::npos)
      << fetched.error().cause_text().value_or("");
}

TEST_F(HttpsTransportTest, ReusesOneConnectionAndStreamsLargeBodies) {
  auto client = transport();
  // The fetches go through the clone, while the description at the end is asked of the original.
  auto clone = client.clone();
  for (int i = 0; i < 3; ++i) {
    auto fetched = clone->fetch(targets() + "big.bin");
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ((*fetched)->size_hint(), 300'000u);  // the declared length
    // Reading the body to its end before the next fetch leaves the connection free to be used
    // again.
    EXPECT_EQ(drain(**fetched), std::string(300'000, 'b'));
  }
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The first and third request must have arrived on the same connection. The log identifies
  // connections on the server side, so this does not depend on what the client reports.
  EXPECT_EQ(requests.front().connection, requests.back().connection);
  EXPECT_FALSE(requests.front().range.has_value());
  EXPECT_EQ(client.describe(),
            "HttpsTransport { client: HttpClient, metadata: \"" + metadata() + "\", targets: \"" + targets() + "\" }");
}

TEST_F(HttpsTransportTest, AStalledBodyFailsWhileASlowSteadyOneCompletes) {
  HttpsClientOptions options;
  // Must stay below the five-second stall, so that the timeout ends the read, and above the 150 ms
  // between the pieces of the slow body.
  options.read_timeout = std::chrono::milliseconds(400);
  auto client = transport(options);

  ScriptedReply stalled;
  stalled.stall_after = 1000;
  stalled.stall_seconds = 5;
  server_.script("/repo/targets/big.bin", stalled);
  auto fetched = https_fetch(client, targets() + "big.bin");
  // The head and the first 1000 bytes arrive in time, so the fetch itself succeeds and the timeout
  // shows up only while the body is drained.
  ASSERT_TRUE(fetched.has_value());
  const std::string outcome = drain(**fetched);
  EXPECT_TRUE(outcome.starts_with("error: failed to fetch " + targets() + "big.bin: operation timed out")) << outcome;

  server_.clear_scripts();
  ScriptedReply slow;
  slow.throttle_chunk = 30'000;
  slow.throttle_interval = 0.15;  // 10 pieces over 1.5 s, each well inside the timeout
  server_.script("/repo/targets/big.bin", slow);
  auto steady = https_fetch(client, targets() + "big.bin");
  ASSERT_TRUE(steady.has_value());
  // The transfer takes longer in total than the 400 ms allowed, so completing it shows that the
  // timeout bounds the gap between pieces and not the whole transfer.
  EXPECT_EQ(drain(**steady), std::string(300'000, 'b'));
}

// A server may keep every byte inside the idle timeout and still never
// finish: a body trickled a byte at a time, or interim heads without end.
TEST_F(HttpsTransportTest, ATrickleAndAStreamOfInterimHeadsEachEndWithAClearError) {
  const auto seconds_since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  HttpsClientOptions trickle_options;
  // One byte per 0.25 s is 4 bytes a second, far under the default minimum of 1024, while the gaps
  // never come near the 30 s idle timeout. Only the speed check can end this, and the shorter
  // window makes it act soon.
  trickle_options.speed_window = std::chrono::seconds(2);
  auto trickled_client = transport(trickle_options);
  ScriptedReply trickle;
  trickle.throttle_chunk = 1;
  trickle.throttle_interval = 0.25;
  server_.script("/repo/metadata/timestamp.json", trickle);
  testing::write_file(root_ / "repo/metadata/timestamp.json", std::string(1000, 't'));
  auto start = std::chrono::steady_clock::now();
  auto fetched = https_fetch(trickled_client, metadata() + "timestamp.json");
  ASSERT_TRUE(fetched.has_value());
  std::string outcome = drain(**fetched);
  EXPECT_TRUE(outcome.starts_with("error: failed to fetch " + metadata() + "timestamp.json: Operation too slow"))
      << outcome;
  // At that pace the 1000 bytes would take about 250 s, so finishing within 20 s proves the
  // transfer was cut off. The margin is wide to tolerate slow machines.
  EXPECT_LT(seconds_since(start), 20.0);

  HttpsClientOptions head_options;
  head_options.head_timeout = std::chrono::milliseconds(1500);
  auto interim_client = transport(head_options);
  ScriptedReply interim;
  // A thousand interim heads at 0.25 s apart also last about 250 s. Each one is traffic, so a
  // limit on the wait for the final head is needed to stop them.
  interim.interim_heads = 1000;
  interim.interim_interval = 0.25;
  server_.script("/repo/metadata/1.root.json", interim);
  start = std::chrono::steady_clock::now();
  auto waited = https_fetch(interim_client, metadata() + "1.root.json");
  // Here the fetch itself fails, unlike the trickle above, because no final head arrived and so
  // there is no stream to hand out.
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().display(), "failed to fetch " + metadata() +
                                          "1.root.json: operation timed out: no final response head within 1500 ms");
  EXPECT_LT(seconds_since(start), 20.0);

  // Both bounds leave a steady slow body and a few interim heads alone.
  server_.clear_scripts();
  // Two heads take about half a second, inside the 1500 ms limit, so the final response must still
  // get through.
  interim.interim_heads = 2;
  server_.script("/repo/metadata/1.root.json", interim);
  auto answered = https_fetch(interim_client, metadata() + "1.root.json");
  ASSERT_TRUE(answered.has_value()) << answered.error().display();
  EXPECT_EQ(drain(**answered), "root one");
  // The limits above were shortened for the test. These checks pin the values a caller gets by
  // default, so changing a default means changing them here.
  const HttpsClientOptions production;
  EXPECT_EQ(production.head_timeout, std::chrono::seconds(60));
  EXPECT_EQ(production.speed_window, std::chrono::seconds(60));
  EXPECT_EQ(production.minimum_speed, 1024u);
}

// At the production idle timeout a stalled server would hold the request for
// 30 s; inside a stop scope it ends within a poll of the stop.
TEST_F(HttpsTransportTest, AStopEndsAStalledRequestWhileItWaitsForTheBodyOrTheHead) {
  // The client below uses the defaults, so this fixes the premise: an end within five seconds
  // cannot come from the idle timeout.
  ASSERT_EQ(HttpsClientOptions{}.read_timeout, std::chrono::seconds(30));
  auto client = transport();
  ScriptedReply stalled;
  stalled.stall_after = 1000;
  server_.script("/repo/targets/big.bin", stalled);
  ScriptedReply headless;
  headless.interim_heads = 1;
  // After one interim head the next step is an hour away, so the client is left waiting for the
  // final head. The default head limit of 60 s is also well beyond the five seconds allowed.
  headless.interim_interval = 3600;
  server_.script("/repo/metadata/1.root.json", headless);

  // Written by the stopper thread while the request polls it, hence atomic. It is declared before
  // the scope that refers to it, so it outlives that scope.
  std::atomic<bool> stop = false;
  const RequestStopScope scope([&stop] { return stop.load(); });
  for (const std::string& url : {targets() + "big.bin", metadata() + "1.root.json"}) {
    // The previous round left the flag set, and a request started in that state would fail at once
    // without ever waiting.
    stop = false;
    std::thread stopper([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    auto fetched = https_fetch(client, url);
    // The stop may strike during the fetch, as with the missing head, or during the drain, as with
    // the stalled body. Both are put into the same form, so one expected text serves.
    const std::string outcome = fetched ? drain(**fetched) : "error: " + fetched.error().display();
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the checks and before the flag is reset, so a late store cannot leak into the
    // next round.
    stopper.join();
    EXPECT_EQ(outcome, "error: failed to fetch " + url + ": request stopped");
    EXPECT_LT(took, std::chrono::seconds(5)) << url;
  }
  // A request started after the stop was asked fails before waiting at all.
  auto refused = https_fetch(client, targets() + "big.bin");
  // The flag is still true from the last round and the scope is still active, which is what makes
  // this request fail straight away.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "failed to fetch " + targets() + "big.bin: request stopped");
}

TEST_F(HttpsTransportTest, RepositoryTransportRewritesTargetsOnlyOnceTheFlagIsSet) {
  auto repo = new_repository_transport(transport(), targets());
  // Cloned before the flag is set, so the later fetches show whether a clone follows a change made
  // through the original.
  auto clone = repo.clone();
  const std::string hashed = targets() + hash + ".plugins/acme/x/artifact.json";
  auto before = clone->fetch(hashed);
  ASSERT_FALSE(before.has_value());
  // With the flag unset the hashed name is requested literally, and no file exists at that path
  // because the fixture stores it with the hash on the file name.
  EXPECT_EQ(before.error().kind(), TransportErrorKind::FileNotFound);

  // Set through the original, yet the clone's next fetch is rewritten: the flag is shared between
  // clones and not copied, and takes effect without building a new transport.
  repo.consistent()->store(true, std::memory_order_release);
  auto after = clone->fetch(hashed);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(drain(**after), "artifact");
  // Metadata lies outside the targets base, so it must pass unchanged even with the flag set.
  auto root = clone->fetch(metadata() + "1.root.json");
  ASSERT_TRUE(root.has_value());
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The log shows the same requested URL going out in two forms, literal before the flag and
  // rewritten after it.
  EXPECT_EQ(requests[0].path, "/repo/targets/" + hash + ".plugins/acme/x/artifact.json");
  EXPECT_EQ(requests[1].path, "/repo/targets/plugins/acme/x/" + hash + ".artifact.json");
  EXPECT_EQ(requests[2].path, "/repo/metadata/1.root.json");
  EXPECT_NE(clone->describe().find("consistent: true"), std::string::npos);
}

}  // namespace
}  // namespace zoq::distribution::repository
