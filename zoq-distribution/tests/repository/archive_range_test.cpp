// Resuming an archive with one range request against a loopback HTTPS server
// whose replies are scripted per case.
#include <gtest/gtest.h>

#include <string>

#include "zoq/distribution/repository/archive_range.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution::repository {
namespace {

using testing::ScriptedReply;

// The bytes cycle through the alphabet, so a body cut at the wrong offset would not compare equal:
// offset 100 holds 'w', since 100 % 26 is 22. The length of 1000 makes 999 the last valid offset,
// which the scripted Content-Range values rely on.
std::string archive_bytes() {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  return bytes;
}

TEST(ArchiveRange, AcceptsOnlyTheExactSignedRange) {
  testing::TempDir root;
  testing::write_file(root / "repo/targets/a.bin", archive_bytes());
  testing::HttpsServer server(root.path());
  HttpsClientOptions options;
  options.ca_file = server.ca_file();
  auto transport = build_https_client(server.base_url() + "repo/metadata/", server.base_url() + "repo/targets/", options);
  ASSERT_TRUE(transport.has_value());
  const std::string url = server.base_url() + "repo/targets/a.bin";
  const std::string mismatch = "invalid distribution metadata: archive response does not match the signed byte range";

  // Starts from a default reply and applies one change, so a row names just its departure from the
  // exact answer. The generic parameter lets each row pass its own lambda.
  auto with = [](auto change) {
    ScriptedReply reply;
    change(reply);
    return reply;
  };
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string expected;  // "usable", "none" or the error's display text
  } cases[] = {
      {"exact range with length", {}, "usable"},
      {"exact range without length", with([](auto& r) { r.omit_length = true; }), "usable"},
      {"total not stated", with([](auto& r) { r.content_range = "bytes 100-999/*"; }), mismatch},
      {"short end", with([](auto& r) { r.content_range = "bytes 100-998/1000"; }), mismatch},
      {"extra space", with([](auto& r) { r.content_range = "bytes  100-999/1000"; }), mismatch},
      {"non-ASCII byte", with([](auto& r) { r.content_range = "bytes 100-999/1000\xc3\xa9"; }), mismatch},
      {"gzip coding", with([](auto& r) { r.headers = {{"Content-Encoding", "gzip"}}; }), mismatch},
      {"identity coding", with([](auto& r) { r.headers = {{"Content-Encoding", "identity"}}; }), mismatch},
      {"other length", with([](auto& r) {
         // Bytes 100 to 999 make 900, so a stated length of 899 contradicts the range even though
         // the Content-Range itself is right. The server's own length is left out so that the
         // scripted one takes its place.
         r.omit_length = true;
         r.headers = {{"Content-Length", "899"}};
       }),
       mismatch},
      {"whole file", with([](auto& r) { r.ignore_range = true; }), "none"},
      {"not satisfiable", with([](auto& r) { r.status = 416; }), "none"},
      {"missing", with([](auto& r) { r.status = 404; }),
       "TUF verification failed: HTTP archive range request returned 404 Not Found"},
      {"forbidden", with([](auto& r) { r.status = 403; }),
       "TUF verification failed: HTTP archive range request returned 403 Forbidden"},
      {"redirect", with([](auto& r) {
         // The expected text names the 302 itself, so the redirect has to surface as an error and
         // not as a failed connection to the Location address.
         r.status = 302;
         r.headers = {{"Location", "https://127.0.0.1:1/elsewhere"}};
       }),
       "TUF verification failed: HTTP archive range request returned 302 Found"},
      {"unavailable", with([](auto& r) { r.status = 503; }),
       "TUF verification failed: HTTP archive range request returned 503 Service Unavailable"},
  };
  // The server and transport are shared by all rows, so the script and the request log are reset
  // first. Otherwise the count of one request below would include those of earlier rows.
  for (auto& c : cases) {
    server.clear_scripts();
    server.clear_requests();
    server.script("/repo/targets/a.bin", c.reply);
    auto fetched = fetch_archive_range(*transport, url, 100, 1000);
    // The result has two layers: a failed outer value is an error, an empty inner one means the
    // reply gives nothing to resume from (whole file or 416), and a filled one holds the stream.
    std::string outcome = !fetched ? fetched.error().display() : *fetched ? "usable" : "none";
    EXPECT_EQ(outcome, c.expected) << c.name;
    if (fetched && *fetched) {
      std::string body;
      // A chunk without a value marks the end of the stream. An error in the middle of the body
      // aborts the test and is not taken for the end.
      for (;;) {
        auto chunk = (**fetched)->next();
        ASSERT_TRUE(chunk.has_value()) << c.name;
        if (!*chunk) break;
        body += **chunk;
      }
      // The stream carries just the tail, 900 bytes starting at offset 100. The caller already has
      // the first 100.
      EXPECT_EQ(body, archive_bytes().substr(100)) << c.name;
    }
    auto requests = server.requests();
    // Holds for the refused replies too: no status is retried and no redirect leads to a second
    // request here. It is an ASSERT because the next lines index the first entry.
    ASSERT_EQ(requests.size(), 1u) << c.name;
    // The request is open-ended and does not state the expected total of 1000. That number can
    // therefore only be checked against the Content-Range of the reply.
    EXPECT_EQ(requests[0].range, "bytes=100-");
    EXPECT_EQ(requests[0].accept_encoding, "identity");
  }
}

TEST(ArchiveRange, SendsNothingOutsideTheRepositoryOrPastTheEnd) {
  testing::TempDir root;
  testing::write_file(root / "repo/targets/a.bin", archive_bytes());
  testing::HttpsServer server(root.path());
  HttpsClientOptions options;
  options.ca_file = server.ca_file();
  auto transport = build_https_client(server.base_url() + "repo/metadata/", server.base_url() + "repo/targets/", options);
  ASSERT_TRUE(transport.has_value());

  // This reaches the same port and path, but names the host localhost where the configured base
  // uses 127.0.0.1. Scope goes by the host as written, not by the machine it resolves to.
  auto elsewhere = fetch_archive_range(*transport, "https://localhost:" + std::to_string(server.port()) + "/repo/targets/a.bin", 100, 1000);
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error().display(), "invalid distribution metadata: archive URL outside configured repository");
  // Offset 1000 equals the size, so no byte is left, and 1001 lies beyond it. Both succeed without
  // a stream, which is distinct from the error above.
  for (std::uint64_t offset : {1000u, 1001u}) {
    auto past = fetch_archive_range(*transport, server.base_url() + "repo/targets/a.bin", offset, 1000);
    ASSERT_TRUE(past.has_value());
    EXPECT_FALSE(past->has_value());
  }
  // With a size of zero, offset 0 is already the end, so the same rule applies.
  auto empty = fetch_archive_range(*transport, server.base_url() + "repo/targets/a.bin", 0, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());
  // Covers all the calls above: the refused URL, both offsets and the empty archive were settled
  // without contacting the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace zoq::distribution::repository
