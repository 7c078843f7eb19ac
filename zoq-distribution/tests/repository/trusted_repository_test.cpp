// Opening repositories signed by the TUF peer, over loopback HTTPS and as
// local mirrors, against their provisioned roots and trusted state.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "zoq/distribution/release/release_catalog.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"
#include "zoq/distribution/repository/verified_release.hpp"
#include "zoq/testing/child.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/signed_release_repository.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution::repository {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The official host with no trust anchor: a URL on that host is refused for want of one, while the
// loopback server's URLs name another host and rest on the provisioned root alone.
const OfficialOrigin origin{"distribution.zoq.example", std::nullopt};

// Every file below `dir` with its bytes: a trusted state, to prove a failure
// left it as it was.
std::map<std::string, std::string> snapshot_tree(const fs::path& dir) {
  // Keys are paths relative to `dir`, so two snapshots differ when a file is added, removed,
  // renamed or changed. Entries that are not regular files are skipped, so a new empty directory
  // would not show.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = read_file(entry.path());
  return files;
}

// A test calls generate() first: it sets repo_ and starts server_, which open_https() dereferences
// without a check.
class TrustedRepositoryTest : public ::testing::Test {
 protected:
  // The signed tree is written below work_, and the returned path holds root.json beside one
  // directory for each stage, such as good. The server serves that same tree, so the local and
  // HTTPS opens read the same files.
  void generate(testing::SignedRepositoryOptions options = {}) {
    repo_ = testing::generate_signed_repository(work_ / "gen", testing::valid_release_files(), options);
    server_ = std::make_unique<testing::HttpsServer>(repo_);
  }
  // `stage` is a top-level directory of the generated tree: "good" becomes the base URL plus
  // "good/", with the trailing slash that a repository URL must have. The server's own CA file
  // goes into the client options for its loopback certificate.
  std::expected<TrustedRepository, DistributionError> open_https(const std::string& stage, const fs::path& base) {
    HttpsClientOptions client;
    client.ca_file = server_->ca_file();
    return open_trusted_https_repository(server_->base_url() + stage + "/", repo_ / "root.json", base, origin, client);
  }

  testing::TempDir work_;
  fs::path repo_;
  // Declared after work_, so it is destroyed before the directory holding the files it serves.
  std::unique_ptr<testing::HttpsServer> server_;
};

// The name becomes the suffix of the test's name, so it has to be unique and made of characters
// GoogleTest accepts there.
struct Layout {
  const char* name;
  testing::SignedRepositoryOptions options;
};

class BothTransports : public TrustedRepositoryTest, public ::testing::WithParamInterface<Layout> {};

// The local mirror is opened first and its catalog text and release bytes are kept; the HTTPS open
// must then give exactly the same. Both start from one root file but use separate trust bases.
TEST_P(BothTransports, GiveTheSameVerifiedCatalogAndRelease) {
  generate(GetParam().options);
  // The states of both opens live under one trust base but are opened one
  // after the other: a root's state serves one repository at a time.
  std::string catalog_text, release_bytes;
  {
    auto mirror = open_trusted_local_repository(repo_ / "good", repo_ / "root.json", work_ / "trust-local");
    ASSERT_TRUE(mirror.has_value()) << mirror.error().display();
    // The identity is derived from the root file's bytes alone, so the test can compute it without
    // opening a repository.
    EXPECT_EQ(mirror->identity(), root_identity(read_file(repo_ / "root.json")));
    EXPECT_FALSE(mirror->https().has_value());
    auto catalog = read_channel_catalog(*mirror, Channel::stable);
    ASSERT_TRUE(catalog.has_value()) << catalog.error().display();
    catalog_text = serialize_catalog(*catalog);
    auto release = read_verified_release(*mirror, Channel::stable, "zoq-1.2.3");
    ASSERT_TRUE(release.has_value()) << release.error().display();
    release_bytes = release->bytes;
    EXPECT_EQ(release->target.path, "releases/zoq-1.2.3/release.json");
  }
  auto https = open_https("good", work_ / "trust-https");
  ASSERT_TRUE(https.has_value()) << https.error().display();
  // Connection details exist only for a repository opened over HTTPS; the mirror above has none.
  ASSERT_TRUE(https->https().has_value());
  EXPECT_EQ(https->targets(), server_->base_url() + "good/targets/");
  auto catalog = read_channel_catalog(*https, Channel::stable);
  ASSERT_TRUE(catalog.has_value()) << catalog.error().display();
  EXPECT_EQ(serialize_catalog(*catalog), catalog_text);
  auto release = read_verified_release(*https, Channel::stable, "zoq-1.2.3");
  ASSERT_TRUE(release.has_value()) << release.error().display();
  EXPECT_EQ(release->bytes, release_bytes);
  EXPECT_EQ(release->manifest->release_id, "zoq-1.2.3");

  // Target requests follow the layout of the root's consistent-snapshot setting.
  const std::string catalog_hash = root_identity(testing::valid_release_files()["catalog/stable.json"]);
  // root_identity() serves here as a plain digest of some bytes. With consistent snapshots the
  // catalog is requested as digest.stable.json, otherwise as stable.json. Both flags are gathered
  // over every catalog request, so using the wrong form even once, or making no catalog request,
  // fails one of the checks below.
  bool hashed = false, plain = false;
  for (const auto& request : server_->requests()) {
    if (!request.path.starts_with("/good/targets/catalog/")) continue;
    hashed |= request.path == "/good/targets/catalog/" + catalog_hash + ".stable.json";
    plain |= request.path == "/good/targets/catalog/stable.json";
  }
  EXPECT_EQ(hashed, GetParam().options.consistent);
  EXPECT_EQ(plain, !GetParam().options.consistent);
  // A rotated root is trusted from here on: the state holds root 3.
  EXPECT_EQ(https->loaded().root().version, GetParam().options.rotated ? 3u : 1u);
}

// Three runs, each changing at most one option: plain and consistent give opposite results for the
// target path check, and rotated is the one that ends at root version 3 instead of 1.
INSTANTIATE_TEST_SUITE_P(Layouts, BothTransports,
                         ::testing::Values(Layout{"plain", {}}, Layout{"consistent", {.consistent = true}},
                                           Layout{"rotated", {.rotated = true}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The state is held first by an open repository in this process, then by a child process. In both
// cases a further open must come back with an error instead of waiting.
TEST_F(TrustedRepositoryTest, AHeldRootRefusesASecondOpenAtOnceInThisAndAnotherProcess) {
  generate();
  const fs::path base = work_ / "trust";
  // Error 11 is EAGAIN on Linux, what a lock attempt that does not wait reports when the lock is
  // taken.
  const std::string in_use =
      "invalid distribution metadata: trusted provider state is in use: Resource temporarily unavailable (os error 11)";
  {
    auto first = open_https("good", base);
    ASSERT_TRUE(first.has_value()) << first.error().display();
    // The first open went over HTTPS and this one reads a local mirror: the state belongs to the
    // root and the trust base, not to the transport.
    auto second = open_trusted_local_repository(repo_ / "good", repo_ / "root.json", base);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().display(), in_use);
    // The refused open must not have disturbed the holder, which can still read through its
    // repository.
    EXPECT_TRUE(read_channel_catalog(*first, Channel::stable).has_value());

    // Another root (the same root with one more byte) has a state of its own.
    write_file(work_ / "other-root.json", read_file(repo_ / "root.json") + "\n");
    // A trailing newline leaves the JSON meaning the same, but the identity covers the raw bytes,
    // so this open gets another directory and another lock and succeeds while `first` is still
    // held.
    auto other = open_trusted_local_repository(repo_ / "good", work_ / "other-root.json", base);
    ASSERT_TRUE(other.has_value()) << other.error().display();
    EXPECT_NE(other->identity(), first->identity());
  }
  // The end of the block destroyed `first` and released its lock. This open shows that, and
  // supplies the identity needed to build the lock file's path; it has to be dropped before the
  // child can take the lock.
  auto again = open_https("good", base);
  ASSERT_TRUE(again.has_value()) << again.error().display();
  const fs::path lock = base / again->identity() / "provider.lock";
  { auto drop = std::move(*again); }

  // Held by another process: flock(1) keeps the lock until its input closes.
  auto holder = testing::spawn_child({"/usr/bin/flock", "-x", lock.string(), "/bin/sh", "-c", "read line"}, {}, true);
  // The error is a placeholder that lets the variable be declared before the loop; the first pass
  // overwrites it.
  std::expected<TrustedRepository, DistributionError> blocked = std::unexpected(DistributionError::invalid(""));
  // The child takes the lock at some unknown moment after it is spawned, so the open is retried
  // until it is refused. An open that succeeds is dropped at once, or it would itself keep the
  // child waiting. The 500 passes of 10 ms give the child about five seconds.
  for (int i = 0; i < 500; ++i) {
    blocked = open_trusted_local_repository(repo_ / "good", repo_ / "root.json", base);
    if (!blocked) break;
    { auto drop = std::move(*blocked); }
    ::usleep(10000);
  }
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().display(), in_use);
  ::close(holder.stdin_fd);
  ::waitpid(holder.pid, nullptr, 0);
  // Closing the pipe ends the shell's read, and waitpid() returns once flock has exited, so the
  // lock is free by this point and no delay is needed.
  EXPECT_TRUE(open_trusted_local_repository(repo_ / "good", repo_ / "root.json", base).has_value());
}

// One good load fills the trusted state. Each fault is then opened against that same state, whose
// metadata files must stay byte for byte the same.
TEST_F(TrustedRepositoryTest, ARefusedLoadLeavesTheTrustedStateAsItWasAndTheLockFree) {
  // The option adds a stage named expired beside good. Both are opened with the same root.json and
  // therefore share one state.
  generate({.expired = true});
  const fs::path base = work_ / "trust";
  std::string identity;
  {
    auto good = open_https("good", base);
    ASSERT_TRUE(good.has_value()) << good.error().display();
    identity = good->identity();
  }
  // Taken after the block has closed the repository, and limited to the metadata directory.
  const auto before = snapshot_tree(base / identity / "metadata");

  testing::ScriptedReply unavailable;
  unavailable.status = 503;
  testing::ScriptedReply stalled;
  stalled.stall_after = 10;
  stalled.stall_seconds = 5;
  // One space after valid JSON still parses, so what is wrong with this snapshot is that it is a
  // byte longer than the signed one.
  testing::ScriptedReply longer;
  longer.body = read_file(repo_ / "good/metadata/snapshot.json") + " ";
  // A row without a reply scripts nothing, and its fault comes from the stage it opens. The
  // 2.root.json row hits the request for the root after version 1: a 503 there is not proof that
  // no newer root exists, so the load must fail.
  struct Fault {
    const char* name;
    std::string stage, path;
    std::optional<testing::ScriptedReply> reply;
    std::string message_start;
  } faults[] = {
      {"expired timestamp", "expired", "", std::nullopt, "TUF verification failed: "},
      {"timestamp 503", "good", "/good/metadata/timestamp.json", unavailable, "TUF verification failed: "},
      {"snapshot longer than signed", "good", "/good/metadata/snapshot.json", longer, "TUF verification failed: "},
      {"root probe 503", "good", "/good/metadata/2.root.json", unavailable, "TUF verification failed: "},
  };
  for (const auto& fault : faults) {
    // Scripts stay on the server between passes, so a reply left from the previous row could cause
    // the failure meant for this one.
    server_->clear_scripts();
    if (fault.reply) server_->script(fault.path, *fault.reply);
    auto failed = open_https(fault.stage, base);
    ASSERT_FALSE(failed.has_value()) << fault.name;
    // The prefix also shows that the lock was freed: had an earlier failure kept it, the message
    // would begin with "invalid distribution metadata: trusted provider state is in use".
    EXPECT_TRUE(failed.error().display().starts_with(fault.message_start)) << fault.name << ": " << failed.error().display();
    EXPECT_EQ(snapshot_tree(base / identity / "metadata"), before) << fault.name;
  }
  // The 503's cause reaches the user.
  server_->clear_scripts();
  server_->script("/good/metadata/timestamp.json", unavailable);
  auto failed = open_https("good", base);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().display().find("unexpected HTTP status 503 Service Unavailable"), std::string::npos)
      << failed.error().display();
  server_->clear_scripts();
  // After five refused loads the same state still opens once the server answers normally.
  EXPECT_TRUE(open_https("good", base).has_value());
}

// The limits are tested at their edges: 0 bytes is refused, 1048576 is accepted and 1048577 is
// refused.
TEST(TrustRoot, ReadsOnlyRegularFilesOfOneByteToOneMebibyte) {
  testing::TempDir dir;
  write_file(dir / "empty", "");
  write_file(dir / "max", std::string(1024 * 1024, 'r'));
  write_file(dir / "over", std::string(1024 * 1024 + 1, 'r'));
  fs::create_directory(dir / "directory");
  fs::create_symlink(dir / "max", dir / "link");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so its
  // row also shows that the read returns instead of hanging.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string expected;  // "ok" or the error's display text
  } cases[] = {
      {"empty", "invalid distribution metadata: invalid trusted root size"},
      {"max", "ok"},
      {"over", "invalid distribution metadata: invalid trusted root size"},
      {"missing", "invalid distribution metadata: trusted root must be a regular file"},
      {"directory", "invalid distribution metadata: trusted root must be a regular file"},
      {"link", "ok"},
      {"fifo", "invalid distribution metadata: trusted root must be a regular file"},
  };
  for (const auto& c : cases) {
    auto read = read_trusted_root_file(dir / c.name);
    EXPECT_EQ(read ? "ok" : read.error().display(), c.expected) << c.name;
    if (read) {
      // Two rows get here, max and the link to it, and both must yield the whole file: a link is
      // followed to its target.
      EXPECT_EQ(read->size(), 1024u * 1024u);
    }
  }
}

// The claims are made directly, without a repository, so the root can be any bytes.
TEST(TrustRoot, IdenticalBytesShareOneStateAndAChangedByteMakesANewOne) {
  testing::TempDir dir;
  fs::create_directories(dir / "base");
  // fs::canonical() needs an existing path, hence the directory is created first. The resolved
  // form keeps the expected paths below free of links in the temporary path.
  const fs::path base = fs::canonical(dir / "base");
  auto first = claim_trusted_state("root bytes", base, std::nullopt);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->identity, root_identity("root bytes"));
  EXPECT_EQ(first->state_directory, base / first->identity);
  EXPECT_TRUE(fs::is_directory(first->metadata_directory));
  // A marker file: finding it after a later claim proves that the claim reached this same
  // directory and did not empty it.
  write_file(first->metadata_directory / "kept.json", "kept");
  { auto drop = std::move(*first); }
  auto same = claim_trusted_state("root bytes", base, std::nullopt);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(read_file(same->metadata_directory / "kept.json"), "kept");
  // One letter differs, so the identity and the directory differ too. `same` is still held here,
  // which shows that the two claims do not block each other.
  auto changed = claim_trusted_state("root bytez", base, std::nullopt);
  ASSERT_TRUE(changed.has_value());
  EXPECT_NE(changed->state_directory, same->state_directory);
  EXPECT_EQ(read_file(same->metadata_directory / "kept.json"), "kept");

  // A state directory that is a link out of the trust base, or into the mirror, is refused.
  fs::create_directories(dir / "outside");
  // The link stands exactly where the state for the bytes "linked" would be created, so the claim
  // meets it instead of a free name.
  fs::create_directory_symlink(dir / "outside", base / root_identity("linked"));
  auto linked = claim_trusted_state("linked", base, std::nullopt);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().display(), "invalid distribution metadata: invalid trusted state directory");
  // The third argument is the mirror's directory. Passing the base itself puts any state directory
  // inside the mirror.
  auto in_mirror = claim_trusted_state("mirrored", base, base);
  ASSERT_FALSE(in_mirror.has_value());
  EXPECT_EQ(in_mirror.error().display(), "invalid distribution metadata: invalid trusted state directory");
}

// Host case and an explicit port 443 still count as the official root URL, which then needs an
// anchor. A trailing dot, another port or a path on that host is refused outright. A subdomain or
// a foreign host is not the official origin and needs no anchor.
TEST(TrustRoot, TheOfficialOriginNeedsItsExactRootUrlAndTheAnchor) {
  const std::string root = "root";
  const std::string no_anchor = "invalid distribution metadata: this Launcher build has no provisioned production trust anchor";
  const std::string exact = "invalid distribution metadata: use the official ZOQ distribution origin without an alternate port or path";
  struct Case {
    std::string url;
    std::optional<std::string> anchor;
    std::string expected;
  } cases[] = {
      {"https://distribution.zoq.example/", std::nullopt, no_anchor},
      {"https://DISTRIBUTION.zoq.example/", std::nullopt, no_anchor},
      {"https://distribution.zoq.example:443/", std::nullopt, no_anchor},
      {"https://distribution.zoq.example./", std::nullopt, exact},
      {"https://distribution.zoq.example:8443/", std::nullopt, exact},
      {"https://distribution.zoq.example/stable/", std::nullopt, exact},
      {"https://mirror.distribution.zoq.example/", std::nullopt, "ok"},
      {"https://example.org/", std::nullopt, "ok"},
      {"https://distribution.zoq.example/", root_identity(root), "ok"},
      {"https://distribution.zoq.example/", root_identity("other"),
       "invalid distribution metadata: the supplied root does not match the ZOQ production trust anchor"},
  };
  for (const auto& c : cases) {
    auto url = parse_repository_url(c.url);
    // Every URL in the table parses, so each refusal comes from the origin check and not from the
    // URL syntax.
    ASSERT_TRUE(url.has_value()) << c.url;
    auto checked = check_official_origin(*url, root, "distribution.zoq.example", c.anchor);
    EXPECT_EQ(checked ? "ok" : checked.error().display(), c.expected) << c.url;
  }
}

TEST_F(TrustedRepositoryTest, UrlAndRootProblemsFailBeforeAnyDirectoryOrRequest) {
  generate();
  const fs::path base = work_ / "trust";
  HttpsClientOptions client;
  client.ca_file = server_->ca_file();
  // The rows fix the order of the checks by combining faults. The first has a bad URL and a
  // missing root and reports the URL; the third has the official host and a missing root and
  // reports the root; only the last, with a readable root, gets as far as the anchor.
  struct Case {
    std::string url;
    fs::path root;
    std::string expected;
  } cases[] = {
      {server_->base_url() + "good", repo_ / "missing.json",
       "invalid distribution metadata: repository URL must be HTTPS with a trailing slash and no credentials, query, "
       "or fragment"},
      {server_->base_url() + "good/", repo_ / "missing.json",
       "invalid distribution metadata: trusted root must be a regular file"},
      {"https://distribution.zoq.example/", repo_ / "missing.json",
       "invalid distribution metadata: trusted root must be a regular file"},
      {"https://distribution.zoq.example/", repo_ / "root.json",
       "invalid distribution metadata: this Launcher build has no provisioned production trust anchor"},
  };
  for (const auto& c : cases) {
    auto opened = open_trusted_https_repository(c.url, c.root, base, origin, client);
    ASSERT_FALSE(opened.has_value()) << c.url;
    EXPECT_EQ(opened.error().display(), c.expected) << c.url;
  }
  // No row may have created the trust base or contacted the server, not even the second, whose URL
  // is valid and points at it.
  EXPECT_FALSE(fs::exists(base));
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(TrustedRepositoryTest, MirrorPlacementAndLayoutAreChecked) {
  generate();
  // The name holds a space, a percent sign, a hash sign and a byte that is not valid UTF-8. In the
  // targets URL they must appear as %20, %25, %23 and %FF.
  const fs::path mirror = work_ / "mirror dir %#\xff";
  fs::copy(repo_ / "good", mirror, fs::copy_options::recursive);
  // A copy of the root inside the mirror, for the row below that must refuse it because of where
  // it lies.
  write_file(mirror / "metadata/provisioned-root.json", read_file(repo_ / "root.json"));
  auto opened = open_trusted_local_repository(mirror, repo_ / "root.json", work_ / "trust");
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  EXPECT_EQ(opened->targets(), "file://" + fs::canonical(work_.path()).string() + "/mirror%20dir%20%25%23%FF/targets/");
  EXPECT_TRUE(read_channel_catalog(*opened, Channel::stable).has_value());
  { auto drop = std::move(*opened); }

  // Two broken mirrors with complete metadata: in one, targets is a regular file; in the other it
  // does not exist. They fail with different errors.
  const fs::path plain_targets = work_ / "plain-targets";
  fs::create_directories(plain_targets);
  fs::copy(repo_ / "good/metadata", plain_targets / "metadata", fs::copy_options::recursive);
  write_file(plain_targets / "targets", "not a directory");
  const fs::path no_targets = work_ / "no-targets";
  fs::create_directories(no_targets);
  fs::copy(repo_ / "good/metadata", no_targets / "metadata", fs::copy_options::recursive);
  // Only the start of each message is compared, since an I/O error continues with details of the
  // failed operation.
  struct Case {
    const char* name;
    fs::path mirror, root, base;
    std::string expected_start;
  } cases[] = {
      {"root inside the mirror", mirror, mirror / "metadata/provisioned-root.json", work_ / "trust",
       "invalid distribution metadata: trusted root must be provisioned outside the distribution repository"},
      {"state inside the mirror", mirror, repo_ / "root.json", mirror / "state",
       "invalid distribution metadata: trusted state must be outside the distribution repository"},
      {"targets is a file", plain_targets, repo_ / "root.json", work_ / "trust",
       "invalid distribution metadata: TUF repository directory does not exist"},
      {"targets is missing", no_targets, repo_ / "root.json", work_ / "trust", "distribution I/O: "},
      {"mirror is missing", work_ / "absent", repo_ / "root.json", work_ / "trust", "distribution I/O: "},
  };
  for (const auto& c : cases) {
    auto failed = open_trusted_local_repository(c.mirror, c.root, c.base);
    ASSERT_FALSE(failed.has_value()) << c.name;
    EXPECT_TRUE(failed.error().display().starts_with(c.expected_start)) << c.name << ": " << failed.error().display();
  }
  // A sibling whose name extends the mirror's is not inside it.
  const fs::path sibling_root = work_ / "mirror dir %#\xff" "2/root.json";
  // The mirror's whole path is a textual prefix of this directory's path, so the containment check
  // has to compare path components, not characters. The digit 2 has a literal of its own because a
  // hex escape would otherwise absorb it.
  write_file(sibling_root, read_file(repo_ / "root.json"));
  EXPECT_TRUE(open_trusted_local_repository(mirror, sibling_root, work_ / "trust").has_value());
}

}  // namespace
}  // namespace zoq::distribution::repository
