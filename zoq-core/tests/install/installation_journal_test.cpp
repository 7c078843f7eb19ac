/*
 * Drives the journaling of an installation against a real database in a temporary folder. A job
 * row starts as pending; publishing it has to register the installation and complete the row
 * together, or leave both as they were. The first group of tests inserts rows by hand and
 * publishes receipts for trees that do not exist on disk. The second builds a real release and
 * runs the whole install, from the transaction lock through the journal row and the staging to the
 * publication. Failures are told apart by the alternative the error holds.
 */
#include "zoq/core/install/installation_journal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "zoq/base/path_text.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/storage/installation_job_queries.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::install {
namespace {

namespace fs = std::filesystem;

const std::string kDigest(64, 'b');
const std::string kNoRow =
    "database operation failed: no rows returned by a query that expected to return at least one row";

class InstallationJournalTest : public ::testing::Test {
 protected:
  // Throws when storage does not open, since ASSERT cannot be used in a constructor and the tests
  // need the state. The directories have to exist before the database is opened in them.
  InstallationJournalTest() {
    paths_ = ApplicationPaths::under(dir_ / "data", dir_ / "config", dir_ / "cache");
    EXPECT_TRUE(create_application_directories(paths_));
    auto state = open_application_storage(paths_);
    if (!state) throw std::runtime_error(state.error().display());
    state_.emplace(std::move(*state));
  }

  // The release argument changes release_id alone. With "zoq-2.0.0" the receipt disagrees with a
  // job journaled for zoq-1.0.0, while its manifest target stays the same.
  distribution::InstallationManifest receipt(const std::string& uuid, const std::string& release = "zoq-1.0.0") {
    distribution::InstallationManifest manifest;
    manifest.installation_id = uuid;
    manifest.release_id = release;
    manifest.release_manifest = distribution::Target{"releases/zoq-1.0.0.json", 10, kDigest};
    return manifest;
  }

  void exec(const std::string& sql) {
    auto done = state_->pool.call([&](storage::Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(done) << done.error().display();
  }
  // The target stored here differs from the receipt's, and publication still succeeds: the row has
  // to match in id, state and release, not in this JSON.
  void insert_pending(const std::string& uuid, const std::string& release = "zoq-1.0.0") {
    auto done = state_->pool.call([&](storage::Connection& c) {
      return storage::storage_insert_installation_job(c, uuid, release, R"({"path":"r","size":1,"sha256":"x"})",
                                                      R"(["runtime"])");
    });
    ASSERT_TRUE(done) << done.error().display();
  }
  std::string dump() {
    auto text = state_->pool.call([](storage::Connection& c) -> std::expected<std::string, StorageError> {
      auto statement = ZOQ_TRY(c.prepare(
          "SELECT (SELECT group_concat(id || ':' || binary_dir || ':' || is_default, ';') FROM installations) || '|' || "
          "(SELECT count(*) FROM managed_installations) || '|' || "
          "(SELECT group_concat(id || ':' || state || ':' || coalesce(registry_id, '-') || ':' || updated_at, ';') "
          "FROM installation_jobs)"));
      // Read as optional because group_concat over no rows yields NULL, and || passes NULL on to
      // the whole text; that comes back as an empty string.
      return statement.fetch_scalar<std::optional<std::string>>().value_or(std::nullopt).value_or("");
    });
    return text.value_or("error");
  }
  // Gives "pending:-" before registration and "completed:7" for a job registered as installation
  // 7. A missing row and a failed query both give "none".
  std::string job_state(const std::string& uuid) {
    auto text = state_->pool.call([&](storage::Connection& c) -> std::expected<std::string, StorageError> {
      auto statement = ZOQ_TRY(c.query("SELECT state || ':' || coalesce(registry_id, '-') FROM installation_jobs "
                                       "WHERE id = ?", uuid));
      return statement.fetch_scalar<std::string>();
    });
    return text.value_or("none");
  }
  fs::path root(const std::string& uuid) { return paths_.data / "engines" / uuid; }

  testing::TempDir dir_;
  ApplicationPaths paths_;
  std::optional<ApplicationState> state_;
};

TEST_F(InstallationJournalTest, PublicationRegistersAndCompletesAndOnlyTheFirstBecomesDefault) {
  const std::string a = "11111111-1111-4111-8111-111111111111", b = "22222222-2222-4222-8222-222222222222";
  // Both rows are pending before either is published, so the second publication also shows that
  // the first did not complete the other job's row.
  insert_pending(a);
  insert_pending(b);
  EXPECT_EQ(job_state(a), "pending:-");

  auto first = publish_installation_job(*state_, root(a), root(a) / "bin", receipt(a));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(first->is_default);
  EXPECT_EQ(first->binary_dir, (root(a) / "bin").native());
  EXPECT_EQ(first->sdk_root, root(a).native());
  EXPECT_EQ(job_state(a), "completed:" + std::to_string(first->id));

  auto second = publish_installation_job(*state_, root(b), root(b) / "bin", receipt(b));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_FALSE(second->is_default);

  // Looked up by the registry id handed back, which ties the managed row to the installation row.
  // The digest is that of the receipt's release manifest, and the path is the tree's root, not its
  // bin folder.
  auto managed = state_->pool.call([&](storage::Connection& c) -> std::expected<std::string, StorageError> {
    auto statement = ZOQ_TRY(c.query("SELECT installation_uuid || ':' || release_id || ':' || release_sha256 || ':' || "
                                     "root_path FROM managed_installations WHERE registry_id = ?", first->id));
    return statement.fetch_scalar<std::string>();
  });
  ASSERT_TRUE(managed);
  EXPECT_EQ(*managed, a + ":zoq-1.0.0:" + kDigest + ":" + root(a).native());
}

TEST_F(InstallationJournalTest, ARowThatIsNoLongerThePendingJobOfTheReleaseChangesNothing) {
  struct Case {
    std::string name;
    std::string uuid;
    std::string setup;  // SQL run after the pending insert
    std::string release;
  };
  const std::vector<Case> cases = {
      {"completed", "33333333-3333-4333-8333-333333333333", "UPDATE installation_jobs SET state='completed'", "zoq-1.0.0"},
      {"interrupted", "44444444-4444-4444-8444-444444444444", "UPDATE installation_jobs SET state='interrupted'",
       "zoq-1.0.0"},
      {"other release", "55555555-5555-4555-8555-555555555555", "", "zoq-2.0.0"},
  };
  // Rows of earlier cases stay in the table, so the setup is limited to this case's id. In the
  // third case the row stays pending and the receipt names another release, which fails in the
  // same way as a wrong state.
  for (const auto& c : cases) {
    insert_pending(c.uuid);
    if (!c.setup.empty()) exec(c.setup + " WHERE id = '" + c.uuid + "'");
    const std::string before = dump();
    auto published = publish_installation_job(*state_, root(c.uuid), root(c.uuid) / "bin", receipt(c.uuid, c.release));
    ASSERT_FALSE(published) << c.name;
    EXPECT_EQ(published.error().display(),
              "verified installation published at " + root(c.uuid).native() + ", but registration failed: " + kNoRow)
        << c.name;
    EXPECT_TRUE(std::holds_alternative<InstallError::Registration>(published.error().value())) << c.name;
    EXPECT_EQ(dump(), before) << c.name;
  }
  // No row at all fails the same way.
  auto absent = publish_installation_job(*state_, root("x"), root("x") / "bin", receipt("x"));
  ASSERT_FALSE(absent);
  EXPECT_TRUE(std::holds_alternative<InstallError::Registration>(absent.error().value()));
}

// Publishing touches the job row before it registers, so a refusal by the registry comes when the
// transaction has already changed something. Giving b the binary directory of a provokes just
// that.
TEST_F(InstallationJournalTest, AFailedRegistrationRollsTheTouchBackAndKeepsTheRowPending) {
  const std::string a = "66666666-6666-4666-8666-666666666666", b = "77777777-7777-4777-8777-777777777777";
  insert_pending(a);
  insert_pending(b);
  ASSERT_TRUE(publish_installation_job(*state_, root(a), root(a) / "bin", receipt(a)));
  // The text includes updated_at of the job rows, so the later comparison covers the touch as well
  // as the state.
  const std::string before = dump();
  // The same binary directory again: the registry refuses it after the touch ran.
  auto clash = publish_installation_job(*state_, root(b), root(a) / "bin", receipt(b));
  ASSERT_FALSE(clash);
  EXPECT_TRUE(std::holds_alternative<InstallError::Registration>(clash.error().value()));
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(job_state(b), "pending:-");
}

TEST_F(InstallationJournalTest, APathThatIsNotUnicodeFailsBeforeTheDatabase) {
  const std::string a = "88888888-8888-4888-8888-888888888888";
  insert_pending(a);
  const std::string before = dump();
  // The byte 0xff does not occur in valid UTF-8, so this path cannot become text. The root passed
  // with it is a good path: the binary directory alone causes the failure.
  const fs::path bad = paths_.data / "engines" / std::string("\xff");
  auto published = publish_installation_job(*state_, root(a), bad, receipt(a));
  ASSERT_FALSE(published);
  EXPECT_TRUE(std::holds_alternative<InstallError::Path>(published.error().value()));
  EXPECT_EQ(published.error().display(), "published installation path is not valid Unicode: " + quoted_debug(bad));
  EXPECT_EQ(dump(), before);
}

// Adds a real release to the base fixture, whose constructor has by then opened the database and
// made the folder the release is written to.
class InstallationJobTest : public InstallationJournalTest {
 protected:
  InstallationJobTest() {
    engine_ = testing::write_engine_release(dir_ / "source");
    release_.emplace(zoq::testing::verified_engine_release(engine_, dir_ / "source"));
  }
  // The cached archives of the planned components, as the download returns them.
  std::vector<distribution::VerifiedArchive> archives(const std::vector<std::string>& selection) {
    auto plan = distribution::plan_release_installation(engine_.manifest, selection);
    std::vector<distribution::VerifiedArchive> out;
    // Points at the file in the source tree with an empty LockFile, so an install here runs
    // without a hold on a cache. The plan decides the order, dependencies first.
    for (const auto& target : plan.value().archives) out.push_back({target, dir_ / "source" / target.path, LockFile{}});
    return out;
  }
  std::string row_of_only_job() {
    auto text = state_->pool.call([](storage::Connection& c) -> std::expected<std::string, StorageError> {
      auto statement = ZOQ_TRY(c.prepare("SELECT id || '|' || release_id || '|' || target_json || '|' || "
                                         "components_json || '|' || state FROM installation_jobs"));
      return statement.fetch_scalar<std::string>();
    });
    return text.value_or("none");
  }

  testing::EngineRelease engine_;
  std::optional<distribution::repository::VerifiedRelease> release_;
};

TEST_F(InstallationJobTest, JournalsThePlannedClosureThenPublishesUnderTheJobsId) {
  // "samples" alone plans its dependency "runtime" first.
  const std::vector<std::string> selection{"samples"};
  // ~0ull is the largest 64-bit value, so the byte budget cannot be what stops this install.
  auto created = create_installation_job(*state_, *release_, selection, archives(selection), ~0ull);
  ASSERT_TRUE(created) << created.error().display();
  const std::string id = created->installed.manifest.installation_id;
  EXPECT_EQ(created->installed.root, paths_.data / "engines" / id);
  EXPECT_TRUE(created->record.is_default);
  // The row holds the planned closure, not the selection: "samples" was asked for and
  // ["runtime","samples"] is journaled. The id is made during the call, so the expected text is
  // built from the one returned.
  EXPECT_EQ(row_of_only_job(), id + "|" + engine_.manifest.release_id + "|" +
                                   distribution::serialize_target(engine_.release_target) +
                                   R"(|["runtime","samples"]|completed)");
  EXPECT_EQ(distribution::serialize_target(engine_.release_target).find(' '), std::string::npos);
}

TEST_F(InstallationJobTest, AFailedInstallLeavesTheFilledPendingRowAndNoRegistration) {
  const std::vector<std::string> selection{"runtime"};
  // A budget of one byte fails staging after the row is written.
  auto failed = create_installation_job(*state_, *release_, selection, archives(selection), 1);
  ASSERT_FALSE(failed);
  // The error comes from staging and not from registration, and the row written before it stays,
  // with its target and components filled in.
  EXPECT_TRUE(std::holds_alternative<DistributionError>(failed.error().value()));
  const std::string row = row_of_only_job();
  EXPECT_TRUE(row.ends_with(R"(|["runtime"]|pending)")) << row;
  EXPECT_NE(row.find(distribution::serialize_target(engine_.release_target)), std::string::npos);
  auto registered = state_->pool.call([](storage::Connection& c) -> std::expected<std::int64_t, StorageError> {
    auto statement = ZOQ_TRY(c.prepare("SELECT count(*) FROM installations"));
    return statement.fetch_scalar<std::int64_t>();
  });
  // A failed query gives -1 and so cannot pass for an empty table.
  EXPECT_EQ(registered.value_or(-1), 0);
}

TEST_F(InstallationJobTest, ASecondInstallFailsAtOnceOnTheTransactionLock) {
  // Held before the install begins and until the test ends. The last two checks show that the
  // refusal comes before the journal row and the engines folder are made, so the lock has to be
  // taken ahead of both.
  testing::LockHolder other(paths_.data / "installation-transactions.lock", true);
  const std::vector<std::string> selection{"runtime"};
  auto refused = create_installation_job(*state_, *release_, selection, archives(selection), ~0ull);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<IoError>(refused.error().value()));
  EXPECT_EQ(row_of_only_job(), "none");
  EXPECT_FALSE(fs::exists(paths_.data / "engines"));
}

}  // namespace
}  // namespace zoq::core::install
