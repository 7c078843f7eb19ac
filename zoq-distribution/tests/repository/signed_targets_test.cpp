// Signed target lookups and reads, and the verified catalog and release, on
// repositories signed by the TUF peer.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "zoq/distribution/release/release_catalog.hpp"
#include "zoq/distribution/release/release_manifest.hpp"
#include "zoq/distribution/repository/signed_targets.hpp"
#include "zoq/distribution/repository/verified_release.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_release_repository.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution::repository {
namespace {

namespace fs = std::filesystem;

// One repository per test: `files` signed, opened as a mirror (or over HTTPS).
class SignedRepository {
 public:
  explicit SignedRepository(const std::map<std::string, std::string>& files)
      : dir_(testing::generate_signed_repository(work_ / "gen", files)) {}

  // Throws because a helper that returns a value cannot use ASSERT, and the framework reports the
  // exception as a failure of the running test. The trust state is kept in the test's own
  // directory, apart from the generated files.
  TrustedRepository mirror() {
    auto opened = open_trusted_local_repository(dir_ / "good", dir_ / "root.json", work_ / "trust");
    if (!opened) throw std::runtime_error(opened.error().display());
    return std::move(*opened);
  }
  // Opens the "good" directory below the server's base, so the server has to be started on dir()
  // and not on the repository itself. Its authority file is passed on so that the connection
  // verifies.
  TrustedRepository https(testing::HttpsServer& server) {
    HttpsClientOptions client;
    client.ca_file = server.ca_file();
    auto opened = open_trusted_https_repository(server.base_url() + "good/", dir_ / "root.json", work_ / "trust",
                                                {"distribution.zoq.example", std::nullopt}, client);
    if (!opened) throw std::runtime_error(opened.error().display());
    return std::move(*opened);
  }
  const fs::path& dir() const { return dir_; }

 private:
  // Must stay declared before dir_, whose initializer generates the repository inside this
  // directory.
  testing::TempDir work_;
  fs::path dir_;
};

// Turns either result into one string, so a table row can hold both kinds. The paths keep the
// order in which they were selected.
std::string outcome(const std::expected<std::vector<Target>, DistributionError>& selected) {
  if (!selected) return selected.error().display();
  std::string names;
  for (const auto& target : *selected) names += target.path + ";";
  return names;
}

TEST(SignedTargets, LookupSelectionAndRequire) {
  const std::string artifact = "{}";
  // The names are picked for the cases below: b is listed before A to expose the ordering,
  // readme.txt matches a prefix but not the suffix, and "d!" can be signed but is not accepted as
  // a safe path.
  SignedRepository signed_repo({{"plugins/artifacts/b/artifact.json", artifact},
                                {"plugins/artifacts/A/artifact.json", artifact},
                                {"plugins/artifacts/c/artifact.json", artifact},
                                {"plugins/artifacts/c/readme.txt", "r"},
                                {"other/d!/artifact.json", artifact},
                                {"empty.bin", ""}});
  auto repo = signed_repo.mirror();

  auto found = lookup_signed_target(repo, "plugins/artifacts/b/artifact.json");
  ASSERT_TRUE(found.has_value());
  // The content "{}" is two bytes long, and the third field is the digest of those bytes.
  EXPECT_EQ(*found, (Target{"plugins/artifacts/b/artifact.json", 2, root_identity(artifact)}));
  // An unsafe path is reported as unsafe and not as absent, although it is not in the signed
  // metadata either.
  struct Lookup {
    std::string path, expected;
  } lookups[] = {
      {"plugins/../empty.bin", "invalid distribution metadata: unsafe relative path: plugins/../empty.bin"},
      {"plugins/artifacts/z/artifact.json",
       "invalid distribution metadata: target is absent from top-level signed metadata: plugins/artifacts/z/artifact.json"},
  };
  for (const auto& l : lookups) {
    auto failed = lookup_signed_target(repo, l.path);
    ASSERT_FALSE(failed.has_value()) << l.path;
    EXPECT_EQ(failed.error().display(), l.expected);
  }

  // Byte order puts uppercase A before b, whatever order the files were given in.
  const std::string three = "plugins/artifacts/A/artifact.json;plugins/artifacts/b/artifact.json;"
                            "plugins/artifacts/c/artifact.json;";
  const std::string over = "invalid distribution metadata: signed target selection exceeds its count limit";
  // The limit is inclusive: three matches pass with 3 and fail with 2, and nothing is cut short to
  // fit. A limit of 0 is fine when nothing matches. An unsafe name fails the whole selection and
  // is not skipped, and prefix and suffix may cover the same characters, as with "empty.bin".
  struct Select {
    std::string prefix, suffix;
    std::size_t limit;
    std::string expected;
  } selections[] = {
      {"plugins/artifacts/", "/artifact.json", 3, three},
      {"plugins/artifacts/", "/artifact.json", 2, over},
      {"plugins/", "", 3, over},  // four matches
      {"plugins/artifacts/", "/artifact.json", 0, over},
      {"none/", "/artifact.json", 0, ""},
      {"other/", "/artifact.json", 5, "invalid distribution metadata: unsafe relative path: other/d!/artifact.json"},
      {"empty.bin", "empty.bin", 1, "empty.bin;"},
  };
  for (const auto& s : selections)
    EXPECT_EQ(outcome(select_signed_targets(repo, s.prefix, s.suffix, s.limit)), s.expected) << s.prefix << s.limit;

  // The same digest in uppercase is still refused, so the comparison is on the exact text and not
  // on the value it encodes.
  Target upper = *found;
  // The cast is needed because toupper is undefined for negative values, which a plain char may
  // hold.
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Target longer = *found;
  // States three bytes for a target signed with two, while the digest stays right: path, size and
  // digest all have to agree.
  longer.size += 1;
  for (const auto& wrong : {upper, longer}) {
    auto refused = require_signed_target(repo, wrong);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "target integrity check failed: plugins/artifacts/b/artifact.json");
  }
  EXPECT_TRUE(require_signed_target(repo, *found).has_value());
}

TEST(SignedTargets, ReadsWithinTheLimitAndTheSignedBytesOnly) {
  const std::string body(5000, 'x');
  SignedRepository signed_repo({{"docs/body.txt", body}, {"empty.bin", ""}});
  testing::HttpsServer server(signed_repo.dir());
  auto repo = signed_repo.https(server);
  const Target target{"docs/body.txt", body.size(), root_identity(body)};

  // A limit equal to the signed size is enough, and by the same rule the empty target can be read
  // with a limit of 0.
  auto read = read_signed_target(repo, target, body.size());
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(*read, body);
  auto empty = read_signed_target(repo, {"empty.bin", 0, root_identity("")}, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");

  // Opening the repository and the reads above have already sent requests, so the log is emptied
  // to make the check below meaningful.
  server.clear_requests();
  // The signed size of 5000 exceeds the limit of 4999. That is known from the metadata, so the
  // read is refused before the server is asked for the file.
  auto small = read_signed_target(repo, target, body.size() - 1);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().display(), "invalid distribution metadata: signed target exceeds metadata size limit");
  EXPECT_TRUE(server.requests().empty());

  // A server that sends more or other bytes than signed.
  testing::ScriptedReply longer;
  // The three replies differ in how they can be noticed: this one is four bytes too long, the next
  // has the right length and only a wrong digest, and the last sends one byte too many without
  // declaring a length.
  longer.body = body + "tail";
  testing::ScriptedReply other;
  other.body = std::string(5000, 'y');
  testing::ScriptedReply extra;
  extra.omit_length = true;
  extra.extra_byte = true;
  for (const auto& reply : {longer, other, extra}) {
    server.clear_scripts();
    server.script("/good/targets/docs/body.txt", reply);
    // The limit of 1,048,576 bytes is far above all three bodies, so a refusal must come from the
    // signed size or digest and not from the limit.
    auto refused = read_signed_target(repo, target, 1 << 20);
    ASSERT_FALSE(refused.has_value());
    // Either error is accepted, because the excess may be caught while the body is being fetched
    // or afterwards by the integrity check.
    EXPECT_TRUE(refused.error().display().starts_with("TUF verification failed: ") ||
                refused.error().display() == "target integrity check failed: docs/body.txt")
        << refused.error().display();
  }
}

// The valid release's files with one change made by `edit`.
template <class Edit>
std::map<std::string, std::string> release_files_with(Edit edit) {
  auto manifest = testing::valid_release_manifest();
  auto catalog = testing::valid_catalog();
  std::map<std::string, std::string> files;
  // Gives each component a small archive and records its real size and digest, so that the files
  // and the manifest agree before the edit.
  for (auto& component : manifest.components) {
    const std::string bytes = "archive of " + component.id + "\n";
    component.archive.target.size = bytes.size();
    component.archive.target.sha256 = root_identity(bytes);
    files[component.archive.target.path] = bytes;
  }
  // Runs after the archives are described and before the manifest is serialized. A changed
  // manifest is therefore signed consistently, while a changed archive no longer fits the size
  // recorded for it.
  edit(manifest, catalog, files);
  // Order matters from here on: the manifest bytes must be final before the catalog records their
  // size and digest, and the catalog is serialized last. Only the first catalog entry is updated.
  const std::string manifest_bytes = serialize_release_manifest(manifest);
  catalog.releases.front().manifest = {"releases/zoq-1.2.3/release.json", manifest_bytes.size(),
                                       root_identity(manifest_bytes)};
  files["releases/zoq-1.2.3/release.json"] = manifest_bytes;
  files["catalog/stable.json"] = serialize_catalog(catalog);
  return files;
}

TEST(VerifiedRelease, RefusesWhatTheSignaturesDoNotCoverExactly) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string release_id;
    std::string expected;  // "ok" or the error's display text
  } cases[] = {
      {"valid", testing::valid_release_files(), "zoq-1.2.3", "ok"},
      {"release id in other case", testing::valid_release_files(), "ZOQ-1.2.3",
       "invalid distribution metadata: release not present in verified catalog"},
      {"catalog of another channel",
       release_files_with([](auto&, Catalog& c, Files&) { c.channel = Channel::preview; }), "zoq-1.2.3",
       "invalid distribution metadata: catalog channel mismatch"},
      {"one manifest unsigned", release_files_with([](auto&, Catalog& c, Files&) {
         // The new entry points to a manifest that is not among the files. The case asks for
         // 1.2.3, which is intact, and still expects a refusal: a catalog entry without a signed
         // manifest fails the read even when another release is wanted.
         auto entry = testing::make_catalog_entry("zoq-1.2.4", "1.2.4");
         c.releases.push_back(entry);
       }),
       "zoq-1.2.3",
       "invalid distribution metadata: target is absent from top-level signed metadata: releases/zoq-1.2.4/release.json"},
      {"dirty build", release_files_with([](ReleaseManifest& m, Catalog&, Files&) { m.build.dirty = true; }), "zoq-1.2.3",
       "invalid distribution metadata: trusted releases require a clean build"},
      {"archive signed with another size", release_files_with([](ReleaseManifest& m, Catalog&, Files& f) {
         // Adds four bytes after the manifest recorded the size. The repository signs the longer
         // file, so its signature is valid, but the signed target and the manifest disagree.
         f[m.components.front().archive.target.path] += "more";
       }),
       "zoq-1.2.3", "target integrity check failed: " + testing::valid_release_manifest().components.front().archive.target.path},
  };
  for (const auto& c : cases) {
    // Each row signs its own repository, so the signatures are valid in all of them and a refusal
    // comes from how the contents fit together.
    SignedRepository signed_repo(c.files);
    auto repo = signed_repo.mirror();
    // The channel asked for is stable in all rows. In the preview row the file is still named
    // catalog/stable.json, so the mismatch lies in the channel stated inside it.
    auto release = read_verified_release(repo, Channel::stable, c.release_id);
    EXPECT_EQ(release ? "ok" : release.error().display(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zoq::distribution::repository
