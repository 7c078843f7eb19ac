/*
 * Checks the path from a requested URL path to a served asset: normalising the path, finding and
 * decompressing the Brotli entry, falling back to other names, and attaching a content security
 * policy to HTML pages. One group of tests runs on the assets embedded in the build and compares
 * them with the files in ZOQ_EMBEDDED_DIR. Another builds a small table by hand, so that damaged
 * streams and hashes belonging to a single page can be tried.
 */
#include "shell/asset_server.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>

#include "app_config.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::desktop::shell {
namespace {

namespace fs = std::filesystem;

// Builds a CSP hash source independently of the served policy. The 32-byte digest becomes 44
// Base64 characters plus a terminating zero, which fits the 64-byte buffer; the returned count
// leaves the zero out.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char text[64];
  const int n = EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(text), n) + "'";
}

// One slash is removed at each end, so "/engines//" keeps one. Escapes are decoded but dot
// segments are not resolved: "../secret" stays as a name to look up. A malformed escape such as
// "%zz" is kept as written.
TEST(AssetServer, NormalisesRequestPaths) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "index.html"},       {"/", "index.html"},           {"/index.html", "index.html"},
      {"/projects/", "projects"}, {"/a%20b.css", "a b.css"},   {"/%2e%2e/secret", "../secret"},
      {"/bad%zz", "bad%zz"},    {"//x", "/x"},                 {"/engines//", "engines/"},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(normalise_asset_path(request), expected) << request;
}

TEST(AssetServer, AddsHashesToTheirDirectives) {
  const CspHash hashes[] = {{CspHashKind::Script, "'sha256-A'"}, {CspHashKind::Style, "'sha256-B'"}};
  // Hashes join the directive of their kind wherever it stands, whatever the order of the list.
  EXPECT_EQ(policy_with_hashes(kProductionPolicy, hashes),
            "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data:; style-src 'self' "
            "'sha256-B'; script-src 'self' 'sha256-A'");
  // With no script-src present the directive is added at the end, holding just the hash. The span
  // passes the first entry alone, so no style-src appears.
  EXPECT_EQ(policy_with_hashes("default-src 'self'", std::span(hashes, 1)), "default-src 'self'; script-src 'sha256-A'");
  EXPECT_EQ(kProductionPolicy.size(), 116u);
}

TEST(AssetServer, ServesTheBuiltFilesAndThePageForUnknownPaths) {
  const AssetProvider assets(embedded_asset_table());
  const fs::path built = ZOQ_EMBEDDED_DIR;
  // Every stored file decompresses to the built bytes.
  std::string script;
  for (const auto path : assets.list()) {
    const auto bytes = assets.get(path);
    ASSERT_TRUE(bytes.has_value()) << path;
    // The leading slash must go before joining, since appending an absolute path would replace the
    // build folder.
    EXPECT_EQ(*bytes, zoq::testing::read_file(built / std::string(path.substr(1)))) << path;
    if (path.ends_with(".js")) script = *bytes;
  }
  ASSERT_FALSE(script.empty());
  const std::string hash = sha256_source(script);
  // 8 characters of "'sha256-", 44 of Base64 and the closing quote.
  EXPECT_EQ(hash.size(), 53u);
  // Plain appending works because script-src is the policy's last directive. It also expects the
  // page to carry exactly one hash, that of the script found above.
  const std::string policy = std::string(kProductionPolicy) + " " + hash;

  // Unknown paths get the start page instead of a failure, even one that ends in ".js", and the
  // content type is then that of the page.
  for (const char* request : {"/", "", "/index.html", "/projects", "/engines/", "/no/such/file.js", "/%2e%2e/etc"}) {
    const auto served = serve_asset(assets, kProductionPolicy, request);
    ASSERT_TRUE(served.has_value()) << request;
    EXPECT_EQ(served->path, "/index.html") << request;
    EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(served->content_security_policy, policy) << request;
    EXPECT_EQ(served->bytes, zoq::testing::read_file(built / "index.html"));
  }
  for (const auto path : assets.list()) {
    if (path.ends_with(".html")) continue;
    const auto served = serve_asset(assets, kProductionPolicy, path);
    ASSERT_TRUE(served.has_value());
    // An equal path shows that the asset itself was found and not the fallback page.
    EXPECT_EQ(served->path, path);
    EXPECT_FALSE(served->content_security_policy.has_value());
    // Anything but a script is expected to be CSS here, so embedding another kind of file means
    // extending this line.
    EXPECT_EQ(served->content_type, path.ends_with(".js") ? "text/javascript" : "text/css");
  }
}

std::vector<unsigned char> compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  // size goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // resize below relies on.
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

TEST(AssetServer, FallsBackInOrderAndTreatsCorruptStreamsAsMissing) {
  const std::string big(100000, 'z');  // several 4096-byte blocks
  const auto page = compress("<p>page</p>");
  const auto about = compress("about");
  const auto docs = compress("docs");
  const auto large = compress(big);
  std::vector<unsigned char> corrupt = compress("broken file");
  // Half a stream starts out valid and then ends early, unlike the garbage bytes, which were never
  // a stream.
  corrupt.resize(corrupt.size() / 2);
  const std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0x00, 0x01};
  const AssetEntry entries[] = {
      {"/about.html", about}, {"/big.txt", large},       {"/broken.js", corrupt},
      {"/docs/index.html", docs}, {"/garbage.css", garbage}, {"/index.html", page},
  };
  const CspHash own[] = {{CspHashKind::Style, "'sha256-S'"}};
  const PageHashes per_page[] = {{"/about.html", own}};
  const AssetTable table{entries, {}, per_page};
  const AssetProvider assets(table);

  EXPECT_EQ(assets.get("/big.txt"), big);
  EXPECT_FALSE(assets.get("/broken.js").has_value());
  EXPECT_FALSE(assets.get("/garbage.css").has_value());
  EXPECT_FALSE(assets.get("/missing").has_value());

  struct Case {
    const char* request;
    const char* path;
  };
  // "/about" is found by adding ".html" and "/docs" by adding "/index.html". The two damaged
  // entries exist by name, yet end at the start page as if they were missing.
  for (const Case& c : {Case{"/about", "/about.html"}, Case{"/docs", "/docs/index.html"},
                        Case{"/docs/", "/docs/index.html"}, Case{"/broken.js", "/index.html"},
                        Case{"/garbage.css", "/index.html"}, Case{"/big.txt", "/big.txt"}}) {
    const auto served = serve_asset(assets, "script-src 'self'", c.request);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->path, c.path) << c.request;
  }
  // The style hash listed for this page alone is merged in, creating the style-src that the base
  // policy lacks.
  EXPECT_EQ(serve_asset(assets, "script-src 'self'", "/about")->content_security_policy,
            "script-src 'self'; style-src 'sha256-S'");
  EXPECT_EQ(serve_asset(assets, "script-src 'self'", "/big.txt")->content_type, "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace zoq::desktop::shell
