/*
 * Runs the storage queries against a real, fully migrated database and checks both their results
 * and the rows they leave behind. Each test gets its own temporary database from the Queries
 * fixture, sets up rows with exec, calls the query and reads columns back with scalar. Statements
 * that find no matching row are expected to fail with kRowNotFoundText, whether the row is absent
 * or in the wrong state. Races are made by queueing several jobs on the pool and counting the
 * winners.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "zoq/storage/download_queries.hpp"
#include "zoq/storage/job_queries.hpp"
#include "zoq/storage/project_queries.hpp"
#include "zoq/storage/settings_queries.hpp"
#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::storage {
namespace {

// Compared as a whole, so a change of the wording fails many tests here at once.
constexpr const char* kRowNotFoundText =
    "database operation failed: no rows returned by a query that expected to return at least one row";

class Queries : public ::testing::Test {
 protected:
  Queries() : pool_(open_storage(dir_ / "db").value()) {}

  // Runs several statements separated by semicolons in one job, so on one connection. A failed
  // ASSERT leaves only this helper; the test is marked failed but goes on.
  void exec(const std::string& sql) {
    ASSERT_TRUE(pool_.call([&](Connection& c) { return c.execute_batch(sql); })) << sql;
  }
  // Gives the integer result of one query. Conditions can be read this way too, because SQLite
  // returns a comparison as 0 or 1. A failed query makes value() throw and ends the test.
  std::int64_t scalar(const std::string& sql) {
    return pool_
        .call([&](Connection& c) -> std::expected<std::int64_t, StorageError> {
          Statement s = ZOQ_TRY(c.prepare(sql));
          return s.fetch_scalar<std::int64_t>();
        })
        .value();
  }

  // Declared before pool_, so the directory exists when the constructor opens the database and is
  // removed only after the pool has closed.
  testing::TempDir dir_;
  Pool pool_;
};

TEST_F(Queries, ThemeIsReadByExactText) {
  EXPECT_EQ(storage_read_theme(pool_).value(), Theme::System);
  exec("UPDATE settings SET theme = 'dark'");
  EXPECT_EQ(storage_read_theme(pool_).value(), Theme::Dark);
  // The word System differs from the accepted spelling only in its capital, so the reader must not
  // ignore case.
  for (const char* stored : {"blue", "System"}) {
    exec(fmt::format("PRAGMA ignore_check_constraints = ON; UPDATE settings SET theme = '{}'; "
                     "PRAGMA ignore_check_constraints = OFF;", stored));
    auto theme = storage_read_theme(pool_);
    ASSERT_FALSE(theme);
    EXPECT_TRUE(theme.error().is_invalid_theme());
    EXPECT_EQ(theme.error().display(), std::string("invalid persisted theme: ") + stored);
  }
  exec("DELETE FROM settings");
  EXPECT_EQ(storage_read_theme(pool_).error().display(), kRowNotFoundText);
}

TEST_F(Queries, ThemeWriteChangesTheOneRowOrFails) {
  for (const Theme theme : {Theme::Dark, Theme::Light, Theme::System}) {
    ASSERT_TRUE(storage_write_theme(pool_, theme));
    EXPECT_EQ(storage_read_theme(pool_).value(), theme);
  }
  // A write repairs a stored text the reader refuses.
  exec("PRAGMA ignore_check_constraints = ON; UPDATE settings SET theme = 'blue'; "
       "PRAGMA ignore_check_constraints = OFF;");
  // The update replaces the text without reading it first, so a value the reader rejects does not
  // block the write.
  ASSERT_TRUE(storage_write_theme(pool_, Theme::Dark));
  EXPECT_EQ(storage_read_theme(pool_).value(), Theme::Dark);
  exec("DELETE FROM settings");
  auto missing = storage_write_theme(pool_, Theme::Light);
  // An update that matches no row is not an error in SQLite, so the query has to report the
  // missing settings row itself.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), kRowNotFoundText);
}

TEST_F(Queries, SchemaConstraintsHold) {
  // Each statement breaks one rule: a second settings row, an unknown theme, two default
  // installations, a repeated binary directory and a repeated manifest path.
  const char* rejected[] = {
      "INSERT INTO settings (id, theme) VALUES (2, 'light')",
      "UPDATE settings SET theme = 'blue'",
      "INSERT INTO installations (binary_dir, is_default) VALUES ('/a', 1), ('/b', 1)",
      "INSERT INTO installations (binary_dir) VALUES ('/same'), ('/same')",
      "INSERT INTO projects (id, manifest_path, name, engine_version) VALUES ('p1', '/m', 'a', '1.0.0'), "
      "('p2', '/m', 'b', '1.0.0')",
  };
  for (const char* sql : rejected) {
    auto result = pool_.call([&](Connection& c) { return c.execute(sql); });
    EXPECT_FALSE(result) << sql;
    if (!result) {
      EXPECT_TRUE(result.error().is_database());
    }
  }
  // Timestamps come from SQLite.
  exec("INSERT INTO download_jobs (id, request_json, release_id, state, total_archives, total_bytes) "
       "VALUES ('d', '{}', 'r', 'queued', 1, 2)");
  // Allows two seconds between the insert and this query, which reads the clock again.
  EXPECT_LE(std::abs(scalar("SELECT created_at - unixepoch() FROM download_jobs")), 2);
  // SQLite keeps the current time fixed within one statement step, so both defaults get the same
  // second.
  EXPECT_EQ(scalar("SELECT created_at = updated_at FROM download_jobs"), 1);
}

// Deleting an installation must clear registry links in projects and installation jobs and remove
// the managed row, while the removal job stays, as it is still needed once the installation is
// gone.
TEST_F(Queries, DeletingAnInstallationClearsItsReferences) {
  Connection* unused = nullptr;
  (void)unused;
  auto record = pool_.call([](Connection& c) {
    return storage_register_managed_installation(c, "/i/bin", "/i", "uuid-1", "rel", "aa");
  });
  ASSERT_TRUE(record);
  // In the format text {0} is the new id, used four times, and the doubled braces give the plain
  // {} stored as JSON.
  exec(fmt::format("INSERT INTO projects (id, manifest_path, name, engine_version, installation_id) VALUES "
                   "('p', '/m', 'n', '1.0.0', {0}); INSERT INTO installation_jobs (id, release_id, target_json, "
                   "components_json, state, registry_id) VALUES ('uuid-1', 'rel', '{{}}', '[]', 'completed', {0}); "
                   "INSERT INTO removal_jobs (id, registry_id, root_path, release_id, state) VALUES "
                   "('uuid-1', {0}, '/i', 'rel', 'pending'); DELETE FROM installations WHERE id = {0};",
                   record->id));
  EXPECT_EQ(scalar("SELECT count(*) FROM projects WHERE installation_id IS NULL"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM installation_jobs WHERE registry_id IS NULL"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM managed_installations"), 0);
  // The removal job keeps its registry_id as a plain number, so the delete neither removes the row
  // nor is blocked by it.
  EXPECT_EQ(scalar("SELECT count(*) FROM removal_jobs"), 1);
}

TEST_F(Queries, GetInstallationReadsOneRowOrFails) {
  exec("INSERT INTO installations (binary_dir, sdk_root, is_default) VALUES ('/a/bin', NULL, 1)");
  EXPECT_EQ(storage_get_installation(pool_, 1).value(), (InstallationRecord{1, "/a/bin", std::nullopt, true}));
  exec("DELETE FROM installations");
  // Id 1 existed a moment ago and id 0 was never given out; both give the same error.
  for (std::int64_t id : {0, 1}) EXPECT_EQ(storage_get_installation(pool_, id).error().display(), kRowNotFoundText);
}

TEST_F(Queries, RegistrationElectsTheFirstAsDefaultAndWritesBothRows) {
  auto first = pool_.call([](Connection& c) {
    return storage_register_managed_installation(c, "/a/bin", "/a", "ua", "ra", "sa");
  }).value();
  auto second = pool_.call([](Connection& c) {
    return storage_register_managed_installation(c, "/b/bin", "/b", "ub", "rb", "sb");
  }).value();
  // Only the first registration into an empty table becomes the default. The id is taken from the
  // result, as its value is up to the database.
  EXPECT_EQ(first, (InstallationRecord{first.id, "/a/bin", "/a", true}));
  EXPECT_FALSE(second.is_default);
  // Both tables must hold the same root for the same id, which shows that the two inserts belong
  // together.
  EXPECT_EQ(scalar("SELECT count(*) FROM managed_installations m JOIN installations i ON i.id = m.registry_id "
                   "WHERE m.root_path = i.sdk_root"),
            2);

  // A registered binary directory fails at the first insert: no managed row.
  auto duplicate = pool_.call([](Connection& c) {
    return storage_register_managed_installation(c, "/a/bin", "/c", "uc", "rc", "sc");
  });
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().is_database());
  EXPECT_EQ(scalar("SELECT count(*) FROM managed_installations"), 2);

  // A failure of the second insert inside the caller's transaction leaves nothing.
  auto in_transaction = pool_.call([](Connection& c) -> std::expected<InstallationRecord, StorageError> {
    Transaction t = ZOQ_TRY(c.begin_immediate());
    // The binary directory is new, so the first insert passes and the second fails on the root
    // already used by the first installation. ZOQ_TRY then returns before the commit, and
    // destroying the transaction rolls back.
    auto r = ZOQ_TRY(storage_register_managed_installation(c, "/d/bin", "/a", "ud", "rd", "sd"));  // root_path taken
    ZOQ_TRY(t.commit());
    return r;
  });
  ASSERT_FALSE(in_transaction);
  // Still the two from the start; the row for /d/bin went with the rollback.
  EXPECT_EQ(scalar("SELECT count(*) FROM installations"), 2);
}

TEST_F(Queries, RacingRegistrationsElectExactlyOneDefault) {
  for (int round = 0; round < 5; ++round) {
    // An empty table opens the election again. The managed rows go with their installations, so
    // each round starts clean.
    exec("DELETE FROM installations");
    std::vector<std::future<std::expected<InstallationRecord, StorageError>>> results;
    for (int i = 0; i < 4; ++i) {
      results.push_back(pool_.run([i, round](Connection& c) {
        // Round and index make every path and uuid unique, as in 2-3, so no registration can fail
        // on a duplicate and only the choice of default is contested.
        const std::string id = fmt::format("{}-{}", round, i);
        return storage_register_managed_installation(c, "/bin/" + id, "/root/" + id, "uuid-" + id, "r", "s");
      }));
    }
    int defaults = 0;
    for (auto& f : results) {
      auto r = f.get();
      ASSERT_TRUE(r) << r.error().display();
      defaults += r->is_default ? 1 : 0;
    }
    // Zero would mean that nobody saw the table empty, and two that a pair of jobs both did.
    EXPECT_EQ(defaults, 1);
  }
}

// The orders are the literal statements: rows inserted with explicit times.
TEST_F(Queries, ListsFollowTheirStatementOrders) {
  exec("INSERT INTO projects (id, manifest_path, name, engine_version, favorite, last_launched) VALUES "
       "('id-a', '/a', 'A', '1.0.0', 1, NULL), ('id-b', '/b', 'B', '1.0.0', 0, 100), "
       "('id-c', '/c', 'C', '1.0.0', 1, 50), ('id-e', '/e', 'beta', '1.0.0', 0, NULL), "
       "('id-d', '/d', 'Alpha', '1.0.0', 0, NULL), ('id-g', '/g', 'Same', '1.0.0', 0, NULL), "
       "('id-f', '/f', 'Same', '1.0.0', 0, NULL)");
  std::vector<std::string> projects;
  const auto projects_rows = storage_list_projects(pool_).value();
  for (auto& p : projects_rows) projects.push_back(p.id);
  // Favorites come first, then the latest launch, with projects never launched last in each group:
  // id-c at 50 precedes id-a without a time. The remaining ties go by name byte for byte, so Alpha
  // and Same come before beta, and the two named Same go by id, id-f before id-g.
  EXPECT_EQ(projects, (std::vector<std::string>{"id-c", "id-a", "id-b", "id-d", "id-f", "id-g", "id-e"}));

  exec("INSERT INTO removal_jobs (id, registry_id, root_path, release_id, state, created_at, updated_at) VALUES "
       "('r-b', 1, '/x', 'r', 'pending', 10, 10), ('r-a', 1, '/x', 'r', 'pending', 10, 10), "
       "('r-z', 1, '/x', 'r', 'pending', 20, 20), ('r-0', 1, '/x', 'r', 'pending', 5, 5)");
  std::vector<std::string> removals;
  const auto removals_rows = storage_list_removal_jobs(pool_).value();
  for (auto& r : removals_rows) removals.push_back(r.id);
  // Newest first, at 20, 10 and 5; the two rows at 10 go by ascending id.
  EXPECT_EQ(removals, (std::vector<std::string>{"r-z", "r-a", "r-b", "r-0"}));

  exec("INSERT INTO download_jobs (id, request_json, release_id, state, total_archives, total_bytes, created_at, "
       "updated_at) VALUES ('d-a', '{}', 'r', 'queued', 1, 1, 10, 10), ('d-b', '{}', 'r', 'queued', 1, 1, 10, 10), "
       "('d-z', '{}', 'r', 'queued', 1, 1, 20, 20)");
  std::vector<std::string> downloads;
  const auto downloads_rows = storage_list_download_jobs(pool_).value();
  for (auto& d : downloads_rows) downloads.push_back(d.id);
  // Newest first as well, but here equal times go by descending id, so d-b precedes d-a. The two
  // lists differ in this on purpose of their statements.
  EXPECT_EQ(downloads, (std::vector<std::string>{"d-z", "d-b", "d-a"}));

  // A second database beside the first, so the empty list comes from a fresh schema and not from
  // deleted rows.
  Pool empty = open_storage(dir_ / "empty").value();
  EXPECT_TRUE(storage_list_projects(empty).value().empty());
}

TEST_F(Queries, DownloadListHoldsTheThousandNewest) {
  // Creates jobs 1 to 1005 with created_at equal to the number, so age and id tell the same order.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
       "INSERT INTO download_jobs (id, request_json, release_id, state, total_archives, total_bytes, created_at) "
       "SELECT printf('job-%04d', i), '{}', 'r', 'completed', 1, 1, i FROM n");
  auto jobs = storage_list_download_jobs(pool_).value();
  ASSERT_EQ(jobs.size(), 1000u);
  EXPECT_EQ(jobs.front().id, "job-1005");
  // Of 1005 jobs the list keeps the newest 1000, from 1005 down to 6; the five oldest fall off.
  EXPECT_EQ(jobs.back().id, "job-0006");
}

TEST_F(Queries, GetProjectComparesTheIdByteForByte) {
  exec("INSERT INTO projects (id, manifest_path, name, engine_version, installation_id, favorite, last_launched) "
       "VALUES ('aaaa-bbbb', '/p/project.json', 'P', '1.2.3', NULL, 1, 77)");
  EXPECT_EQ(storage_get_project(pool_, "aaaa-bbbb").value(),
            (ProjectRecord{"aaaa-bbbb", "/p/project.json", "P", "1.2.3", std::nullopt, true, 77}));
  // The same id in capitals finds nothing, so callers must pass it exactly as stored.
  EXPECT_EQ(storage_get_project(pool_, "AAAA-BBBB").error().display(), kRowNotFoundText);
}

// The update applies only if the job is still in the state the caller names. That lets a caller
// who acted on an outdated state learn of it by an error.
TEST_F(Queries, RemovalTransitionIsACompareAndSet) {
  exec("INSERT INTO removal_jobs (id, registry_id, root_path, release_id, state, updated_at) VALUES "
       "('job', 1, '/x', 'r', 'pending', 0)");
  EXPECT_EQ(storage_transition_removal_job(pool_, "job", "quarantined", "restoring").error().display(),
            kRowNotFoundText);
  EXPECT_EQ(storage_transition_removal_job(pool_, "nobody", "pending", "quarantined").error().display(),
            kRowNotFoundText);
  // The zero set at the insert would have been replaced by the current time, so it proves that
  // neither refused call touched the row.
  EXPECT_EQ(scalar("SELECT state = 'pending' AND updated_at = 0 FROM removal_jobs"), 1);

  EXPECT_TRUE(storage_transition_removal_job(pool_, "job", "pending", "quarantined"));
  EXPECT_EQ(scalar("SELECT state = 'quarantined' AND updated_at > 0 FROM removal_jobs"), 1);

  // Of racing callers of one step, exactly one wins.
  std::vector<std::future<std::expected<void, StorageError>>> racers;
  // All four ask for the same step from quarantined to restoring. The first to write changes the
  // state, and the others then match no row.
  for (int i = 0; i < 4; ++i) {
    racers.push_back(pool_.run([](Connection& c) { return storage_transition_removal_job(c, "job", "quarantined", "restoring"); }));
  }
  int won = 0;
  for (auto& r : racers) won += r.get().has_value() ? 1 : 0;
  EXPECT_EQ(won, 1);
}

TEST_F(Queries, RestorableAndManagedInstallationJobs) {
  // Three completed jobs: one belongs to the managed installation 7, one lost its registry link
  // and has a quarantined removal, and one still points at 7 while its removal is only pending.
  exec("INSERT INTO installations (id, binary_dir, sdk_root) VALUES (7, '/i/bin', '/i');"
       "INSERT INTO managed_installations VALUES (7, 'u-managed', 'rel', 'abc', '/i');"
       "INSERT INTO installation_jobs (id, release_id, target_json, components_json, state, registry_id, created_at, "
       "updated_at) VALUES ('u-managed', 'rel', '{\"path\":\"p\",\"size\":1,\"sha256\":\"abc\"}', '[]', "
       "'completed', 7, 1, 2), ('u-quarantined', 'rel', '{}', '[]', 'completed', NULL, 3, 4), "
       "('u-still-registered', 'rel', '{}', '[]', 'completed', 7, 5, 6);"
       "INSERT INTO removal_jobs (id, registry_id, root_path, release_id, state) VALUES "
       "('u-quarantined', 8, '/q', 'rel', 'quarantined'), ('u-still-registered', 7, '/i', 'rel', 'pending');");
  EXPECT_EQ(storage_find_restorable_installation_job(pool_, "u-quarantined").value(),
            (InstallationJob{"u-quarantined", "rel", "{}", "[]", "completed", std::nullopt, 3, 4}));
  // A completed job alone is not enough: this one is still linked to a registered installation and
  // its removal is pending, so there is nothing to restore.
  EXPECT_EQ(storage_find_restorable_installation_job(pool_, "u-still-registered").error().display(), kRowNotFoundText);

  auto managed = storage_find_managed_installation_job(pool_, 7).value();
  ASSERT_TRUE(managed);
  // Two completed jobs carry registry id 7, so that number cannot decide alone. The result must be
  // the one whose id is stored in the managed row.
  EXPECT_EQ(managed->id, "u-managed");
  // An installation without a managed row gives an empty optional and not an error, unlike the
  // lookup above.
  EXPECT_FALSE(storage_find_managed_installation_job(pool_, 8).value());
  // The digest no longer equals the abc in the job's target_json, so the job does not describe the
  // installed release any more and must not be returned.
  exec("UPDATE managed_installations SET release_sha256 = 'other'");
  EXPECT_FALSE(storage_find_managed_installation_job(pool_, 7).value());
}

TEST_F(Queries, CancelFlagIsReadOnlyWhileRunning) {
  exec("INSERT INTO download_jobs (id, request_json, release_id, state, cancel_requested, total_archives, "
       "total_bytes) VALUES ('q', '{}', 'r', 'queued', 0, 1, 1), ('run', '{}', 'r', 'running', 1, 1, 1), "
       "('run0', '{}', 'r', 'running', 0, 1, 1)");
  // The queued job has a flag of 0, yet the query fails instead of returning false, so a caller
  // can tell no cancellation from a job that is not running.
  EXPECT_EQ(storage_read_download_cancel_flag(pool_, "q").error().display(), kRowNotFoundText);
  EXPECT_EQ(storage_read_download_cancel_flag(pool_, "missing").error().display(), kRowNotFoundText);
  EXPECT_TRUE(storage_read_download_cancel_flag(pool_, "run").value());
  EXPECT_FALSE(storage_read_download_cancel_flag(pool_, "run0").value());
}

TEST_F(Queries, DownloadProgressGrowsOnlyWhileRunningAndWithinItsTotals) {
  // Both jobs allow two archives and ten bytes, and differ only in state. The zero in updated_at
  // shows later whether a write took place.
  exec("INSERT INTO download_jobs (id, request_json, release_id, state, total_archives, total_bytes, updated_at) "
       "VALUES ('run', '{}', 'r', 'running', 2, 10, 0), ('q', '{}', 'r', 'queued', 2, 10, 0)");
  const auto counters = [&] {
    return fmt::format("{}/{}", scalar("SELECT completed_archives FROM download_jobs WHERE id='run'"),
                       scalar("SELECT completed_bytes FROM download_jobs WHERE id='run'"));
  };
  // One call counts one finished archive together with its bytes, so both counters move in the
  // same update.
  ASSERT_TRUE(storage_record_download_progress(pool_, "run", 4));
  EXPECT_EQ(counters(), "1/4");
  EXPECT_GT(scalar("SELECT updated_at FROM download_jobs WHERE id='run'"), 0);
  // Bytes past the total, another state or another job change nothing.
  EXPECT_EQ(storage_record_download_progress(pool_, "run", 7).error().display(), kRowNotFoundText);
  // One byte would fit the totals, so it is the queued state alone that refuses this.
  EXPECT_EQ(storage_record_download_progress(pool_, "q", 1).error().display(), kRowNotFoundText);
  EXPECT_EQ(storage_record_download_progress(pool_, "none", 1).error().display(), kRowNotFoundText);
  EXPECT_EQ(counters(), "1/4");
  // Exactly the total passes; a third archive is past the count.
  ASSERT_TRUE(storage_record_download_progress(pool_, "run", 6));
  EXPECT_EQ(counters(), "2/10");
  // Zero bytes would still fit into 10, but a third archive exceeds the count of 2, so each limit
  // is enforced on its own.
  EXPECT_EQ(storage_record_download_progress(pool_, "run", 0).error().display(), kRowNotFoundText);
  EXPECT_EQ(scalar("SELECT completed_archives + completed_bytes FROM download_jobs WHERE id='q'"), 0);
}

}  // namespace
}  // namespace zoq::storage
