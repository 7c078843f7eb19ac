// The formats under the TUF client: canonical JSON, the strict read of
// metadata, "expires" times, and the file transport's URL and error kinds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tuf/canonical_json.hpp"
#include "tuf/json_reader.hpp"
#include "tuf/metadata_decode.hpp"
#include "zoq/distribution/tuf/file_transport.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution::tuf {
namespace {

TEST(TufCanonicalJson, SortsByByteEscapesOnlyQuoteAndBackslashAndRefusesFloats) {
  auto value = read_metadata_json(R"({"b": [1, -2, true, null], "a": "q\"b\\n\n\u00e9", "B": {}})");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*canonical_json(*value), "{\"B\":{},\"a\":\"q\\\"b\\\\n\n\xc3\xa9\",\"b\":[1,-2,true,null]}");
  auto floating = read_metadata_json(R"({"x": 1.5})");
  ASSERT_TRUE(floating);
  // The float is valid JSON and reads without error; the refusal comes only when the canonical
  // form is asked for.
  EXPECT_FALSE(canonical_json(*floating));
}

TEST(TufTargetsDecode, EveryNameIsFoundWhateverItsPlaceInTheTextAndNoOtherIs) {
  // Names in text order unlike byte order, and names that are prefixes or
  // neighbours of one another.
  const std::vector<std::string> names = {"b", "a/b", "A", "a", "a.b", "\xc3\xa9", "a/", "ab", "a/b/c"};
  std::string targets;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) targets += ",";
    // Index i is both the length and the repeated digit of the sha256, so a lookup that lands on a
    // neighbour shows up as a wrong value. The digit trick holds for at most ten names. sha512 is
    // written first on purpose, so that the order in the text differs from the order by name.
    targets += fmt::format(R"("{}":{{"length":{},"hashes":{{"sha512":"{}","sha256":"{}"}}}})", names[i], i,
                           std::string(128, 'b'), std::string(64, static_cast<char>('0' + i)));
  }
  const std::string text = R"({"signatures":[],"signed":{"_type":"targets","spec_version":"1.0.31","version":1,)"
                           R"("expires":"2030-01-01T00:00:00Z","targets":{)" + targets + "}}}";
  auto envelope = parse_envelope(text, "targets.json");
  ASSERT_TRUE(envelope) << envelope.error().message();
  auto decoded = decode_targets(*envelope, "targets.json");
  ASSERT_TRUE(decoded) << decoded.error().message();
  const auto& found = decoded->targets;
  ASSERT_EQ(found.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    auto it = found.find(names[i]);
    ASSERT_NE(it, found.end());
    EXPECT_EQ(it->first, names[i]);
    EXPECT_EQ(it->second.length, i);
    EXPECT_EQ(it->second.hashes.at("sha256"), std::string(64, static_cast<char>('0' + i)));
    // Iteration goes by algorithm name, not by place in the text, where sha512 came first.
    EXPECT_EQ(it->second.hashes.begin()->first, "sha256");
    EXPECT_FALSE(it->second.hashes.contains("md5"));
    EXPECT_THROW((void)it->second.hashes.at("md5"), std::out_of_range);
  }
  // The absent names fall into the gaps around the present ones: "" sorts before them all and
  // "\xff" after them, "a/b/" lies between "a/b" and "a/b/c", and "\xc3" is only the first byte of
  // a present name. A search that stops one entry off or compares prefixes would find one of them.
  for (const char* absent : {"", "B", "a/b/", "a/bc", "aa", "c", "\xc3", "\xff"}) EXPECT_FALSE(found.contains(absent)) << absent;
  std::vector<std::string> in_order;
  for (const auto& [name, file] : found) in_order.push_back(name);
  EXPECT_TRUE(std::is_sorted(in_order.begin(), in_order.end()));
}

TEST(TufCanonicalJson, StrictReadRefusesDuplicatesAndTrailingText) {
  for (const char* bad : {R"({"a":1,"a":2})", R"({"a":1} x)", R"({"a":)", "[1,]"}) {
    EXPECT_FALSE(read_metadata_json(bad)) << bad;
  }
}

TEST(TufExpires, ParsesOnlyTheUtcSecondForm) {
  using namespace std::chrono;
  EXPECT_EQ(parse_expires("2030-01-02T03:04:05Z"), sys_days(2030y / 1 / 2) + 3h + 4min + 5s);
  EXPECT_EQ(parse_expires("2024-02-29T23:59:59Z"), sys_days(2024y / 2 / 29) + 23h + 59min + 59s);
  // Each string breaks one rule: no Z, a fraction, a day February lacks, a space for the T, hour
  // 24, and a sign in the year that keeps the width at four characters.
  for (const char* bad : {"2030-01-02T03:04:05", "2030-01-02T03:04:05.000Z", "2030-02-30T00:00:00Z",
                          "2030-01-02 03:04:05Z", "2030-01-02T24:00:00Z", "+030-01-02T03:04:05Z"})
    EXPECT_FALSE(parse_expires(bad)) << bad;
}

TEST(TufFileTransport, KindsAndPercentDecoding) {
  zoq::testing::TempDir dir;
  zoq::testing::write_file(dir / "a b%.txt", "content");
  std::filesystem::create_directory(dir / "sub");
  // With no writer on it, a plain blocking open of a FIFO for reading would wait forever.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string base = "file://" + dir.path().string() + "/";
  FileTransport transport;

  auto stream = transport.fetch(base + "a%20b%25.txt");
  ASSERT_TRUE(stream) << stream.error().display();
  auto chunk = (*stream)->next();
  // The first test rules out an error, the second an early end of the stream; both must hold
  // before the double dereference below.
  ASSERT_TRUE(chunk && *chunk);
  EXPECT_EQ(**chunk, "content");
  EXPECT_EQ((*stream)->next().value(), std::nullopt);

  struct Case {
    std::string url;
    TransportErrorKind kind;
  };
  // A path below a regular file counts as FileNotFound like a missing one, whereas things that
  // exist but are no regular file are Other. The loader depends on this split, since only
  // FileNotFound ends its search for newer roots.
  const Case cases[] = {
      {"https://example.test/x", TransportErrorKind::UnsupportedScheme},
      {base + "missing.json", TransportErrorKind::FileNotFound},
      {base + "a%20b%25.txt/below", TransportErrorKind::FileNotFound},
      {base + "sub", TransportErrorKind::Other},
      {base + "fifo", TransportErrorKind::Other},  // opened non-blocking: no hang
      {"file://host/etc/passwd", TransportErrorKind::Other},
      {base + "bad%2", TransportErrorKind::Other},
      {base + "nul%00byte", TransportErrorKind::Other},
  };
  for (const auto& c : cases) {
    auto result = transport.fetch(c.url);
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error().kind(), c.kind) << c.url;
    // The error carries the URL as it was requested, with its escapes not decoded.
    EXPECT_EQ(result.error().url(), c.url);
  }
  EXPECT_EQ(TransportError(TransportErrorKind::Other, "u", "why").display(), "failed to fetch u: why");
  EXPECT_EQ(transport.clone()->describe(), "FileTransport");
}

}  // namespace
}  // namespace zoq::distribution::tuf
