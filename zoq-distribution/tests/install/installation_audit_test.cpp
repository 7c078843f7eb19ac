/*
 * Installs a small engine release for real, damages the tree on disk and compares the audit's
 * findings with exact texts. Damage comes in two grades: a wrong, missing or extra file becomes an
 * issue in a report that still succeeds, while a bad receipt, release copy or path name ends the
 * audit with an error. For a quarantined tree, or after require_no_integrity_issues, a single
 * issue is already an error. The last test resolves paths by itself, without an installation.
 */
#include "zoq/distribution/install/installation_audit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "zoq/distribution/release/release_manifest.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/outcome.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kAll{"docs", "runtime", "samples"};

// The value is fixed and nonzero, so repeated calls name the same installation directory. A nil
// identity is refused before anything else is looked at.
Uuid uuid() {
  Uuid id;
  id.bytes[0] = 0xab;
  id.bytes[6] = 0x40;
  id.bytes[15] = 7;
  return id;
}

// One real installation, published by install_staged_release, per test.
class Auditing : public ::testing::Test {
 protected:
  // Installs all the components, so the expected number of checked files is the plain sum over the
  // manifest. The umask is process-wide and is set before the first file is written, which keeps
  // file modes independent of the shell that runs the test.
  void SetUp() override {
    ::umask(022);
    engine_ = testing::write_engine_release(dir_ / "source");
    std::vector<VerifiedArchive> archives;
    for (const auto& target : engine_.archives) archives.push_back({target, dir_ / "source" / target.path, LockFile{}});
    const auto release = zoq::testing::verified_engine_release(engine_, dir_ / "source");
    auto installed = install_staged_release(release, kAll, archives, engines_, ~0ull, uuid());
    ASSERT_TRUE(installed) << installed.error().display();
    root_ = installed->root;
    for (const auto& c : engine_.manifest.components) inventory_files_ += c.files.size();
  }

  // Passes the identity both as a value and as text; the text is also the name of the directory
  // under engines_. Going through audit_installation_tree lets a test set options such as the
  // entry limit and see the report itself.
  std::expected<AuditedInstallation, DistributionError> audit(const AuditOptions& options = {}) {
    return audit_installation_tree(engines_, uuid(), format_uuid(uuid()), engine_.release_target, kAll, options);
  }

  testing::TempDir dir_;
  testing::EngineRelease engine_;
  // Initialized from dir_, so it has to stay declared after it.
  fs::path engines_ = dir_ / "engines";
  fs::path root_;
  std::size_t inventory_files_ = 0;
};

TEST_F(Auditing, ACleanTreeHasNoIssues) {
  const auto audited = audit();
  ASSERT_EQ(testing::outcome(audited), "ok");
  EXPECT_EQ(audited->report.issue_count, 0u);
  EXPECT_TRUE(audited->report.issues.empty());
  // The count covers component files only; the receipt and the release copy are read too but do
  // not add to it.
  EXPECT_EQ(audited->report.checked_files, inventory_files_);
  EXPECT_EQ(audited->binary_dir, root_ / "bin");
  const auto verified = verify_managed_installation(engines_, uuid(), engine_.release_target, kAll);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->root, root_);
  // The journal's component order does not matter, only the set.
  const std::vector<std::string> reordered{"samples", "runtime", "docs"};
  EXPECT_EQ(testing::outcome(audit_managed_installation(engines_, uuid(), engine_.release_target, reordered)), "ok");
}

TEST_F(Auditing, FindsEachKindOfDamageAsAnIssue) {
  testing::write_file(root_ / "version.txt", "9.9.9\n");           // other content
  fs::remove(root_ / "docs/index.html");                           // missing
  // The link points at a regular file that exists, so following it would find something to read.
  // The issue must come from the link itself.
  fs::remove(root_ / "bin/zoqPlayer.exe");
  fs::create_symlink(root_ / "bin/zoqEditor.exe", root_ / "bin/zoqPlayer.exe");  // a link where a file belongs
  fs::remove(root_ / "samples/readme.txt");
  ASSERT_EQ(::mkfifo((root_ / "samples/readme.txt").c_str(), 0600), 0);  // never opened, never hangs
  fs::create_directory(root_ / "extra");                           // not descended
  testing::write_file(root_ / "extra/inside.txt", "x");
  fs::create_symlink("/etc", root_ / "bin/etc");
  const auto audited = audit();
  ASSERT_EQ(testing::outcome(audited), "ok");
  // Inventory issues are compared as a list because they follow the order of the manifest, not the
  // order in which the damage was done above.
  const std::vector<IntegrityIssue> expected{
      {"bin/zoqPlayer.exe", "invalid distribution metadata: invalid recovery path: bin/zoqPlayer.exe"},
      {"version.txt", "target integrity check failed: version.txt"},
      {"docs/index.html", "distribution I/O: No such file or directory (os error 2)"},
      {"samples/readme.txt", "invalid distribution metadata: invalid recovery path: samples/readme.txt"},
  };
  std::vector<IntegrityIssue> inventory(audited->report.issues.begin(), audited->report.issues.begin() + 4);
  // The walk over the directories reports after the inventory, in whatever order the file system
  // lists entries, so these issues are compared as a set.
  std::set<std::pair<std::string, std::string>> walk;
  for (std::size_t i = 4; i < audited->report.issues.size(); ++i) {
    walk.emplace(audited->report.issues[i].path, audited->report.issues[i].detail);
  }
  EXPECT_EQ(inventory, expected);
  EXPECT_EQ(walk, (std::set<std::pair<std::string, std::string>>{{"extra", "unexpected directory"},
                                                                   {"bin/etc", "unexpected installed file or link"}}));
  // Four from the inventory and two from the walk. The replaced player and readme are not reported
  // a second time as unexpected, and extra/inside.txt adds nothing because its directory is
  // already an issue.
  EXPECT_EQ(audited->report.issue_count, 6u);
  // A missing or replaced file still counts as checked, so the number is the same as for a clean
  // tree.
  EXPECT_EQ(audited->report.checked_files, inventory_files_);
}

// The 250 junk files and one corrupted file give a count of 251, while the list stops at 200. The
// corrupted file is in the inventory, so it comes first and cannot be crowded out by the junk.
TEST_F(Auditing, KeepsTwoHundredIssuesAndCountsAll) {
  for (int i = 0; i < 250; ++i) testing::write_file(root_ / "Data/Base" / ("junk" + std::to_string(i)), "j");
  testing::write_file(root_ / "Data/Base/engine.pak", "corrupted");
  const auto audited = audit();
  ASSERT_TRUE(audited);
  EXPECT_EQ(audited->report.issue_count, 251u);
  EXPECT_EQ(audited->report.issues.size(), 200u);
  EXPECT_EQ(audited->report.issues.front().path, "Data/Base/engine.pak");
  // The error carries the first issue and the full count, 251, not the 200 that were kept.
  const auto refused = require_no_integrity_issues(*audited);
  EXPECT_EQ(testing::outcome(refused),
            "invalid distribution metadata: Data/Base/engine.pak: target integrity check failed: "
            "Data/Base/engine.pak (251 integrity issues)");
}

TEST_F(Auditing, EndsOnWhatMakesTheTreeUntrustworthy) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string expected;
  };
  const fs::path receipt = root_ / "zoqInstallation.json";
  const std::string original_receipt = testing::read_file(receipt);
  // Starts from the original text each time, so changes do not pile up from case to case. The
  // result is a well-formed receipt, and the audit has to notice that its content disagrees with
  // what the caller asked for.
  const auto rewrite_receipt = [&](auto change) {
    auto manifest = *read_installation_manifest(original_receipt);
    change(manifest);
    std::string text;
    serialize_installation_manifest_pretty(manifest, text);
    testing::write_file(receipt, text);
  };
  const std::string marker = "invalid distribution metadata: installation marker does not match journal intent";
  const std::vector<Case> cases{
      {"a name outside the path rule", [&] { testing::write_file(root_ / "docs/a~b", ""); },
       "invalid distribution metadata: unsafe relative path: docs/a~b"},
      {"a name that is not UTF-8", [&] { testing::write_file(root_ / "docs/\xff", ""); },
       "invalid distribution metadata: non-Unicode recovery path"},
      {"another installation's receipt",
       [&] { rewrite_receipt([](auto& m) { m.installation_id = "00000000-0000-4000-8000-000000000001"; }); }, marker},
      {"a local receipt", [&] { rewrite_receipt([](auto& m) { m.provenance = Provenance::explicit_local; }); },
       marker},
      {"one component fewer", [&] { rewrite_receipt([](auto& m) { m.components.pop_back(); }); }, marker},
      {"a release copy one byte longer",
       [&] {
         // A trailing space leaves the JSON readable, so the copy is refused for its size and
         // digest and not by the parser.
         testing::write_file(root_ / ".zoq-launcher/release.json",
                             testing::read_file(root_ / ".zoq-launcher/release.json") + " ");
       },
       "target integrity check failed: " + engine_.release_target.path},
      {"a receipt over its limit", [&] { testing::write_file(receipt, std::string(kReceiptLimit + 1, ' ')); },
       "invalid distribution metadata: recovery metadata exceeds limit"},
      {"a receipt that is a link",
       [&] {
         // The linked receipt has the right bytes; being a link is enough to end the audit.
         fs::rename(receipt, root_ / "elsewhere.json");
         fs::create_symlink(root_ / "elsewhere.json", receipt);
       },
       "invalid distribution metadata: invalid recovery path: zoqInstallation.json"},
  };
  const std::string copy = testing::read_file(root_ / ".zoq-launcher/release.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    EXPECT_EQ(testing::outcome(audit()), c.expected);
    // Repair for the next case.
    fs::remove(root_ / "docs/a~b");
    // fs::remove just returns false for a path that is absent, so the same repair serves after
    // each case.
    fs::remove(root_ / "docs/\xff");
    // After the link case this path is a link. Removing it first makes the next write create a
    // regular file here instead of writing through to elsewhere.json.
    fs::remove(receipt);
    fs::remove(root_ / "elsewhere.json");
    testing::write_file(receipt, original_receipt);
    testing::write_file(root_ / ".zoq-launcher/release.json", copy);
    // Proves the repair worked, so a failure in the next case belongs to that case.
    ASSERT_EQ(testing::outcome(audit()), "ok");
  }
  EXPECT_EQ(testing::outcome(audit_managed_installation(engines_, Uuid{}, engine_.release_target, kAll)),
            "invalid distribution metadata: invalid installation identity");
  EXPECT_EQ(testing::outcome(audit({.entry_limit = 5})), "invalid distribution metadata: recovery entry limit exceeded");
}

// The tree is found under the quarantine prefix plus its identity and must have no issues at all.
// One changed file gives an error instead of a report.
TEST_F(Auditing, AQuarantinedTreeMustBeIntact) {
  const fs::path quarantine = engines_ / (std::string(kQuarantinePrefix) + format_uuid(uuid()));
  fs::rename(root_, quarantine);
  const auto restored = audit_quarantined_installation(engines_, uuid(), engine_.release_target, kAll);
  ASSERT_EQ(testing::outcome(restored), "ok");
  EXPECT_EQ(restored->root, quarantine);
  testing::write_file(quarantine / "docs/index.html", "changed");
  EXPECT_EQ(testing::outcome(audit_quarantined_installation(engines_, uuid(), engine_.release_target, kAll)),
            "invalid distribution metadata: docs/index.html: target integrity check failed: docs/index.html "
            "(1 integrity issues)");
}

// The last argument says which kind is wanted: true for a directory, false for a regular file. The
// two calls after the first name existing paths of the other kind and fail.
TEST(RecoveryPath, RefusesLinksWrongKindsAndOtherDevices) {
  testing::TempDir dir;
  testing::write_file(dir / "a/b/file", "f");
  fs::create_directory_symlink(dir / "a", dir / "link");
  const std::string invalid = "invalid distribution metadata: invalid recovery path: ";
  EXPECT_EQ(testing::outcome(resolve_recovery_path(dir.path(), "a/b/file", false)), "ok");
  EXPECT_EQ(testing::outcome(resolve_recovery_path(dir.path(), "a/b/file", true)), invalid + "a/b/file");
  EXPECT_EQ(testing::outcome(resolve_recovery_path(dir.path(), "a/b", false)), invalid + "a/b");
  // The final file is regular and reachable; the link is only a parent on the way, and that is
  // refused too.
  EXPECT_EQ(testing::outcome(resolve_recovery_path(dir.path(), "link/b/file", false)), invalid + "link/b/file");
  // This would lead back to the existing directory a, but the text of the path is refused for its
  // dot-dot part.
  EXPECT_EQ(testing::outcome(resolve_recovery_path(dir.path(), "a/../a", true)),
            "invalid distribution metadata: unsafe relative path: a/../a");
  // /proc is another file system than /: a mount point on the way.
  if (fs::exists("/proc/self")) {
    EXPECT_EQ(testing::outcome(resolve_recovery_path("/", "proc", true)),
              "invalid distribution metadata: reparse point in managed installation");
  }
}

}  // namespace
}  // namespace zoq::distribution
