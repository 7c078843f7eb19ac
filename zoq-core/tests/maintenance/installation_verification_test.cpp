// Resolution and verification of managed installations published for real
// from the signed-release fixture, in a real database.
#include "zoq/core/maintenance/installation_verification.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "published_fixture.hpp"
#include "zoq/core/error_code.hpp"
#include "zoq/core/maintenance/installation_receipt.hpp"
#include "zoq/core/maintenance/managed_installation.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace zoq::core::maintenance {
namespace {

using namespace test;

class Verification : public PublishedFixture {
 protected:
  // Reduces a resolution to one string, so that the table below can compare success and each
  // message in the same way.
  std::string resolution(std::int64_t id) {
    auto resolved = resolve_managed_installation(pool(), id);
    return resolved ? "ok" : resolved.error().display();
  }
  // For tests that expect an answer. A finding or an audit error comes back inside the
  // EngineVerification; only a verification that gave no answer throws, which fails the test.
  EngineVerification verify(std::int64_t id) {
    auto verified = verify_engine_installation(paths, pool(), id);
    if (!verified) throw std::runtime_error(verified.error().display());
    return std::move(*verified);
  }
  std::string json(std::int64_t id) { return nlohmann::ordered_json(verify(id)).dump(); }
};

TEST_F(Verification, ResolutionRequiresACompletedAgreeingJournalWithACanonicalId) {
  struct Case {
    std::string name;
    std::string sql;  // {id}: registry id, {uuid}: installation UUID
    std::string expected;
  };
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  // The cases that change an id change it in the job and in the managed row together, so the two
  // still agree and only the form of the id can be refused. Upper-case, braced and nil ids parse
  // as UUIDs but are not canonical; "release-one" does not parse at all and gets its own message.
  const std::vector<Case> cases = {
      {"as published", "", "ok"},
      {"pending job", "UPDATE installation_jobs SET state='pending' WHERE id='{uuid}'",
       "managed installation has no completed authenticated journal: {id}"},
      {"interrupted job", "UPDATE installation_jobs SET state='interrupted' WHERE id='{uuid}'",
       "managed installation has no completed authenticated journal: {id}"},
      {"digest differs from the managed row",
       "UPDATE managed_installations SET release_sha256='" + std::string(64, 'c') + "' WHERE registry_id={id}",
       "managed installation has no completed authenticated journal: {id}"},
      {"upper-case id",
       "UPDATE installation_jobs SET id=upper(id) WHERE id='{uuid}';"
       "UPDATE managed_installations SET installation_uuid=upper(installation_uuid) WHERE registry_id={id}",
       "maintenance identity mismatch: invalid canonical UUID"},
      {"braced id",
       "UPDATE installation_jobs SET id='{'||id||'}' WHERE id='{uuid}';"
       "UPDATE managed_installations SET installation_uuid='{'||installation_uuid||'}' WHERE registry_id={id}",
       "maintenance identity mismatch: invalid canonical UUID"},
      {"nil id",
       "UPDATE installation_jobs SET id='" + nil + "' WHERE id='{uuid}';"
       "UPDATE managed_installations SET installation_uuid='" + nil + "' WHERE registry_id={id}",
       "maintenance identity mismatch: invalid canonical UUID"},
      {"no UUID",
       "UPDATE installation_jobs SET id='release-one' WHERE id='{uuid}';"
       "UPDATE managed_installations SET installation_uuid='release-one' WHERE registry_id={id}",
       "maintenance identity mismatch: invalid UUID"},
      {"components with trailing text",
       "UPDATE installation_jobs SET components_json=components_json||' x' WHERE id='{uuid}'", "json:"},
  };
  for (const auto& c : cases) {
    // Every case gets its own installation, so one case's edits cannot affect the next.
    const auto created = install();
    const std::int64_t id = created.record.id;
    std::string text = c.sql;
    // Replaces each placeholder until none is left, which ends because the inserted values contain
    // no placeholder. The lone '{' in the braced case matches neither key, so it reaches the SQL
    // as it stands.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{id}", std::to_string(id)},
                                     {"{uuid}", created.installed.manifest.installation_id}})
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    if (!text.empty()) exec(text);
    std::string expected = c.expected;
    if (auto at = expected.find("{id}"); at != std::string::npos) expected.replace(at, 4, std::to_string(id));
    const std::string got = resolution(id);
    // "json:" is a marker and not a message: for damaged JSON the test checks only the type of the
    // error and leaves its wording open.
    if (expected == "json:") {
      auto resolved = resolve_managed_installation(pool(), id);
      ASSERT_FALSE(resolved) << c.name;
      EXPECT_TRUE(std::holds_alternative<JsonError>(resolved.error().value())) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, expected) << c.name;
    }
  }
  // A row in installations alone, with no managed row and no job, as for a build that was
  // registered but not installed from a release. The id is read on the connection that did the
  // insert, since SQLite keeps the last rowid per connection.
  const std::int64_t local = state->pool.call([&](storage::Connection& c) -> std::expected<std::int64_t, StorageError> {
    ZOQ_TRY(c.execute("INSERT INTO installations(binary_dir, sdk_root, is_default) VALUES ('/opt/zoq/bin', NULL, 0)"));
    return c.last_insert_rowid();
  }).value();
  EXPECT_EQ(resolution(local), fmt::format("managed installation has no completed authenticated journal: {}", local));
  EXPECT_EQ(classify_error(resolve_managed_installation(pool(), local).error()), ErrorCode::blocked);
}

TEST_F(Verification, ACleanTreeAnswersItsReceiptAndAnEmptyReport) {
  const auto created = install({"samples"});
  const EngineVerification verified = verify(created.record.id);
  EXPECT_TRUE(verified.clean());
  const auto answer = nlohmann::ordered_json(verified);
  // The order of the keys is part of the answer, so they are collected in sequence; ordered_json
  // keeps them as they were written.
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"registry_id", "installation_uuid", "release_id", "clean", "manifest",
                                            "report", "error"}));
  EXPECT_EQ(answer["installation_uuid"], created.installed.manifest.installation_id);
  EXPECT_EQ(answer["release_id"], "zoq-1.2.3");
  // Only samples was asked for, yet the receipt lists runtime as well.
  EXPECT_EQ(answer["manifest"]["components"], (nlohmann::ordered_json{"runtime", "samples"}));
  EXPECT_EQ(answer["report"].dump(), R"({"checked_files":6,"issue_count":0,"issues":[]})");
  EXPECT_TRUE(answer["error"].is_null());
  // The lock was released with the audit.
  EXPECT_TRUE(verify_engine_installation(paths, pool(), created.record.id));
}

TEST_F(Verification, FindingsAreReportedAndTheFirst200Listed) {
  const auto created = install();
  const fs::path root = created.installed.root;
  testing::write_file(root / "Data/Base/engine.pak", "tampered");
  const EngineVerification tampered = verify(created.record.id);
  EXPECT_FALSE(tampered.clean());
  // A changed file is a finding and not an error: the audit ran to its end, so error stays empty
  // and the report says what is wrong.
  EXPECT_FALSE(tampered.error);
  ASSERT_TRUE(tampered.verified);
  ASSERT_EQ(tampered.verified->report.issue_count, 1u);
  EXPECT_EQ(tampered.verified->report.issues[0].path, "Data/Base/engine.pak");

  const auto other = install();
  // 250 files that the installation does not know. The list stops at 200 while issue_count still
  // gives all 250, so a reader can tell that the list was cut.
  for (int i = 0; i < 250; ++i) testing::write_file(other.installed.root / fmt::format("extra-{:03}.txt", i), "x");
  const auto many = nlohmann::ordered_json(verify(other.record.id));
  EXPECT_EQ(many["clean"], false);
  EXPECT_TRUE(many["error"].is_null());
  EXPECT_EQ(many["report"]["issues"].size(), 200u);
  EXPECT_EQ(many["report"]["issue_count"], 250);
}

TEST_F(Verification, AnUnauditableTreeOrAForeignRegistryRowIsAnAnswerWithItsError) {
  const std::string mismatch = "invalid distribution metadata: registry and installation identity mismatch";
  const auto a = install();
  // Without its sdk_root the registry row no longer matches the installation on disk. The call
  // still answers, with an error text in place of the manifest and the report.
  exec(fmt::format("UPDATE installations SET sdk_root=NULL WHERE id={}", a.record.id));
  auto answer = nlohmann::ordered_json(verify(a.record.id));
  EXPECT_EQ(answer["error"], mismatch);
  EXPECT_EQ(answer["clean"], false);
  EXPECT_TRUE(answer["manifest"].is_null() && answer["report"].is_null());

  const auto b = install();
  exec(fmt::format("UPDATE installations SET binary_dir=binary_dir||'/' WHERE id={}", b.record.id));
  EXPECT_TRUE(verify(b.record.id).clean()) << "a trailing separator names the same directory";
  // The root exists but is not the directory that holds the executables, so an existing path is
  // not enough: it has to be the installation's own binary directory.
  exec(fmt::format("UPDATE installations SET binary_dir='{}' WHERE id={}", b.installed.root.native(), b.record.id));
  EXPECT_EQ(verify(b.record.id).error, mismatch);

  const auto c = install();
  fs::remove(c.installed.root / "zoqInstallation.json");
  const EngineVerification missing = verify(c.record.id);
  EXPECT_FALSE(missing.verified);
  ASSERT_TRUE(missing.error);
  // The exact text is left open; a missing receipt must only give some explanation.
  EXPECT_FALSE(missing.error->empty());
}

TEST_F(Verification, AHeldTransactionLockFailsAtOnce) {
  const auto created = install();
  testing::LockHolder other(paths.data / "installation-transactions.lock", true);
  // Called directly, because the fixture's verify would turn the refusal into an exception. A held
  // lock is a failure of the call itself, unlike the mismatches that come back within an answer.
  auto refused = verify_engine_installation(paths, pool(), created.record.id);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<InstallError>(refused.error().value()));
  EXPECT_EQ(refused.error().display(), "Resource temporarily unavailable (os error 11)");
}

TEST_F(Verification, InstalledComponentsComeFromAMatchingReceiptOrThePresentEntryPoints) {
  const auto created = install({"samples"});
  const auto& build = created.installed.manifest.build;
  auto managed = verify_installation_receipt(created.installed.binary_dir, created.installed.root, build);
  ASSERT_TRUE(managed) << managed.error().display();
  EXPECT_EQ(*managed, (std::vector<std::string>{"runtime", "samples"}));

  // The same tree with a different revision. The receipt is there but describes another build, so
  // its components must not be reported.
  auto revised = build;
  revised.revision = "another";
  auto changed = verify_installation_receipt(created.installed.binary_dir, created.installed.root, revised);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().display(), "the Engine build no longer matches its installation receipt");

  // A local build: no receipt, only the second entry point's executable present.
  const fs::path bin = dir / "local/bin";
  testing::write_file(bin / "zoqPlayer.exe", "player");
  auto local = build;
  // Each entry point names an executable and the component it belongs to. Only zoqPlayer.exe was
  // written, so the answer is runtime, and editor-tools is left out.
  local.entry_points = {{"editor", {"zoqEditor.exe", "editor-tools"}}, {"player", {"zoqPlayer.exe", "runtime"}}};
  auto answered = verify_installation_receipt(bin, std::nullopt, local);
  ASSERT_TRUE(answered) << answered.error().display();
  EXPECT_EQ(*answered, (std::vector<std::string>{"runtime"}));

  // A receipt that exists but cannot be parsed is an error; the answer does not fall back to the
  // entry points, which gave runtime a moment ago. No root is passed here, so the receipt is found
  // beside the executables.
  testing::write_file(bin / "zoqInstallation.json", "{");
  auto unreadable = verify_installation_receipt(bin, std::nullopt, local);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(std::holds_alternative<DistributionError>(unreadable.error().value()));
}

}  // namespace
}  // namespace zoq::core::maintenance
