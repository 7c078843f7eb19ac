/*
 * Checks that the schema migrations are fixed texts, that they run once and in order, and that a
 * database whose journal does not fit them is refused. Most tests open a database in a temporary
 * directory through open_storage and then read the _zoq_migrations journal or sqlite_master with
 * the helpers journal and count. Older databases are made by passing a shortened migration list,
 * damaged ones by editing the journal and reopening. The race test starts this same binary again
 * as child processes, which run only the MigrationRaceChild test.
 */
#include "zoq/storage/migrations.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/child.hpp"
#include "zoq/testing/log_capture.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::storage {
namespace {

// Two lower-case digits for each byte, with a leading zero kept, so the 48 bytes of a SHA-384
// digest give the 96 characters pinned below.
std::string hex(const MigrationChecksum& digest) {
  std::string out;
  for (auto byte : digest) out += fmt::format("{:02x}", byte);
  return out;
}

// One journal row. Columns are read by name, so the SELECT * in journal does not depend on their
// order in the table.
struct JournalEntry {
  std::int64_t version;
  std::string description;
  bool success;
  std::vector<std::uint8_t> checksum;
  std::int64_t execution_time;
  static std::expected<JournalEntry, StorageError> from_row(const Row& row) {
    const auto version = ZOQ_TRY(row.get<std::int64_t>("version"));
    auto description = ZOQ_TRY(row.get<std::string>("description"));
    const auto success = ZOQ_TRY(row.get<bool>("success"));
    auto checksum = ZOQ_TRY(row.get<std::vector<std::uint8_t>>("checksum"));
    const auto execution_time = ZOQ_TRY(row.get<std::int64_t>("execution_time"));
    return JournalEntry{version, std::move(description), success, std::move(checksum), execution_time};
  }
};

// Sorted by version, so that entry i can be compared with embedded migration i. A failed query
// makes value() throw, which fails the test at once.
std::vector<JournalEntry> journal(const Pool& pool) {
  return pool
      .call([](Connection& c) -> std::expected<std::vector<JournalEntry>, StorageError> {
        Statement s = ZOQ_TRY(c.prepare("SELECT * FROM _zoq_migrations ORDER BY version"));
        return s.fetch_all<JournalEntry>();
      })
      .value();
}

std::int64_t count(const Pool& pool, std::string sql) {
  return pool
      .call([&](Connection& c) -> std::expected<std::int64_t, StorageError> {
        Statement s = ZOQ_TRY(c.prepare(sql));
        return s.fetch_scalar<std::int64_t>();
      })
      .value();
}

// Copies the first n embedded migrations to imitate an earlier schema; n must not exceed their
// number.
std::vector<Migration> first(std::size_t n) {
  const auto& all = embedded_migrations();
  return std::vector<Migration>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
}

// The journal keeps a checksum of each applied text, and a changed checksum makes existing
// databases fail to open. A migration that has been applied anywhere must therefore stay the same
// to the byte, and a schema change belongs in a new one at the end.
TEST(EmbeddedMigrations, AreTheNinePinnedTextsWithCrlfLineEnds) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"settings", "8a8376cf403d0c58fafaa8c402ce5151e82a8b488e5fcd9c48ee98b800ae900e7696b91fb61e91c4c6acef8fc4697699"},
      {"installations", "8ea6b8e1b6fc4ac95337075c5480274e1d664d6a863b6ff7484b058638262960c0adf12b1200d3be88c1b15a8e81f7a5"},
      {"projects", "de6feb68f4e71bae0056625187773be100633e3a78bacc254226cc54df1074198b2bc831c5ee2bde7acba2a2177a1db2"},
      {"managed installations", "be30c38229b24902f93307f43fa0c188429135fc0868cf1e60e49d1c8fce331c2b1d461cea96170389a8ad253b631a83"},
      {"installation jobs", "49ad7150c01993d37983a666c2979c3d511626ba8939f09e5eb3f6da01cb82e98f99279066b746ebac55936eb29ac8e1"},
      {"removal jobs", "7527ff2f60920a405b02deb3d7e99ec823bb8f9af105e335253532b03e126d26c697189ccfc3ed9c3b632355dcbdde13"},
      {"removal lifecycle", "9c24b501d8f1af53ad5a8b509aa9d5abd9368930c8ae677c4927c307a965cefb2af187f790186bf63c3c67d1fe98c3a1"},
      {"download jobs", "e19863c2747ab862adbc4fc38cda1474db645958d6bc722d96e9c330586dd545ad2f4db9d77d4abae8ac6743e1d2a82c"},
      {"distribution settings", "183f968e651156a092c517dcedbe8aeae467433cc0357ed5ae3264799964efa1dc0478515c3352b62001bf2d595b19ad"},
  };
  const auto& migrations = embedded_migrations();
  ASSERT_EQ(migrations.size(), expected.size());
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    const Migration& m = migrations[i];
    SCOPED_TRACE(m.version);
    // Versions run from 1 without gaps, so index 0 holds version 1 and index 8 holds version 9.
    EXPECT_EQ(m.version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(m.description, expected[i].first);
    EXPECT_EQ(hex(m.checksum), expected[i].second);
    ASSERT_GE(m.sql.size(), 2u);
    EXPECT_EQ(m.sql.substr(m.sql.size() - 3), ";\r\n");
    // Line ends are part of the checksummed text. This loop names the offset of a bare line feed,
    // which tells more than a digest that does not match.
    for (std::size_t at = 0; at < m.sql.size(); ++at) {
      if (m.sql[at] == '\n') {
        EXPECT_TRUE(at > 0 && m.sql[at - 1] == '\r') << "bare line feed at " << at;
      }
    }
  }
}

TEST(Migrations, FreshDatabaseGetsNineJournalRowsAndTheSettingsRow) {
  testing::TempDir dir;
  // Capturing starts before the open, because the completion event is written during it.
  testing::LogCapture log;
  Pool pool = open_storage(dir / "launcher.sqlite3").value();
  const auto rows = journal(pool);
  ASSERT_EQ(rows.size(), 9u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(rows[i].description, embedded_migrations()[i].description);
    EXPECT_TRUE(rows[i].success);
    EXPECT_TRUE(std::equal(rows[i].checksum.begin(), rows[i].checksum.end(), embedded_migrations()[i].checksum.begin(),
                           embedded_migrations()[i].checksum.end()));
    EXPECT_GE(rows[i].execution_time, 0);
  }
  EXPECT_EQ(count(pool, "SELECT count(*) FROM settings WHERE id = 1 AND theme = 'system' "
                        "AND distribution_preferences IS NULL"),
            1);
  // Nine migrations leave seven tables, since some of them change an existing table. SQLite's own
  // tables and the journal are left out of the count.
  EXPECT_EQ(count(pool, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                        "AND name != '_zoq_migrations'"),
            7);
  // SQLite stores no SQL text for the indexes it makes itself for UNIQUE and PRIMARY KEY, so this
  // counts only those created by a CREATE INDEX statement.
  EXPECT_EQ(count(pool, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 4);

  const auto events = log.with_message("storage initialization completed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "zoq_launcher::performance");
  // The measured times differ from run to run, so only the text around them is compared.
  EXPECT_TRUE(events[0].fields.starts_with(" operation=\"storage_open\" connection_us=")) << events[0].fields;
  EXPECT_NE(events[0].fields.find(" migration_us="), std::string::npos);
  EXPECT_TRUE(events[0].fields.ends_with(" outcome=\"success\"")) << events[0].fields;
}

// The first pool is closed before the second open, which then finds nine journal rows and has
// nothing left to apply. Running a migration again would show as an error or as extra rows.
TEST(Migrations, ReopeningAMigratedDatabaseRunsNothing) {
  testing::TempDir dir;
  { open_storage(dir / "db").value(); }
  Pool pool = open_storage(dir / "db").value();
  EXPECT_EQ(journal(pool).size(), 9u);
  EXPECT_EQ(count(pool, "SELECT count(*) FROM settings"), 1);
}

TEST(Migrations, DatabaseAtSixMigratesToNineKeepingRemovalJobs) {
  testing::TempDir dir;
  // Six migrations stop just before the removal lifecycle step, so the rows below are written to
  // the older form of removal_jobs.
  const auto six = first(6);
  {
    Pool pool = open_storage(dir / "db", {.migrations = six}).value();
    pool.call([](Connection& c) -> std::expected<void, StorageError> {
          ZOQ_TRY(c.execute("INSERT INTO removal_jobs (id, registry_id, root_path, release_id, state, created_at, "
                            "updated_at) VALUES ('a', 3, '/r/a', 'rel-a', 'pending', 10, 11), "
                            "('b', 4, '/r/b', 'rel-b', 'quarantined', 20, 21)"));
          return {};
        })
        .value();
  }
  Pool pool = open_storage(dir / "db").value();
  EXPECT_EQ(journal(pool).size(), 9u);
  // Both rows must come through with their values and times unchanged, and with purge_paths_json
  // null because the older rows had nothing to put there.
  EXPECT_EQ(count(pool, "SELECT count(*) FROM removal_jobs WHERE purge_paths_json IS NULL AND "
                        "((id='a' AND registry_id=3 AND root_path='/r/a' AND release_id='rel-a' AND state='pending' "
                        "AND created_at=10 AND updated_at=11) OR (id='b' AND registry_id=4 AND state='quarantined' "
                        "AND created_at=20 AND updated_at=21))"),
            2);
  // Dropping a table in SQLite drops its indexes too, so a rebuild has to create this one again.
  EXPECT_EQ(count(pool, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name='removal_jobs_state'"), 1);
  // The rebuilt table accepts the widened states.
  EXPECT_TRUE(pool.call([](Connection& c) { return c.execute("UPDATE removal_jobs SET state='purging' WHERE id='a'"); }));
}

// Each case damages the journal of a migrated database; opening must fail
// with a migration error naming the version, every time, with nothing run.
TEST(Migrations, RefusesAnUnknownFailedOrModifiedJournal) {
  // The SQL in damage is run on a migrated database, and text is the whole error expected from the
  // next open.
  struct Case {
    const char* name;
    const char* damage;
    const char* text;
  };
  // Version 10 is one past the nine known. The failed row case marks both 4 and 6, and the message
  // must name 4, the lower one.
  const Case cases[] = {
      {"unknown version", "INSERT INTO _zoq_migrations (version, description, success, checksum, execution_time) "
                          "VALUES (10, 'future', TRUE, x'00', 1)",
       "database migration failed: migration 10 was previously applied but is missing in this build's migrations"},
      {"failed row", "UPDATE _zoq_migrations SET success = FALSE WHERE version IN (4, 6)",
       "database migration failed: migration 4 is partially applied; the database must be repaired or restored from "
       "a backup"},
      {"modified text", "UPDATE _zoq_migrations SET checksum = ? WHERE version = 2",
       "database migration failed: migration 2 was previously applied but has been modified"},
  };
  // The LF form of migration 2: what an editor or git conversion would make.
  std::string lf = embedded_migrations()[1].sql;
  std::erase(lf, '\r');
  const MigrationChecksum lf_checksum = sha384(lf);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    {
      Pool pool = open_storage(dir / "db").value();
      pool.call([&](Connection& conn) -> std::expected<std::int64_t, StorageError> {
            Statement s = ZOQ_TRY(conn.prepare(c.damage));
            // Only the modified text case has a placeholder. SQLite refuses a bind to a parameter
            // that does not exist, so the other two must skip it.
            if (sqlite3_bind_parameter_count(s.handle()) > 0) ZOQ_TRY(s.bind(1, std::span<const std::uint8_t>(lf_checksum)));
            return s.execute();
          })
          .value();
    }
    // The second attempt shows that a refused open neither repairs the journal nor changes which
    // error is reported.
    for (int attempt = 0; attempt < 2; ++attempt) {
      testing::LogCapture log;
      auto reopened = open_storage(dir / "db");
      ASSERT_FALSE(reopened);
      EXPECT_TRUE(reopened.error().is_migration());
      EXPECT_EQ(reopened.error().display(), c.text);
      EXPECT_TRUE(log.with_message("storage initialization completed").empty());
    }
  }
}

// The first two statements of migration 3 succeed and the third fails. SQLite can roll back CREATE
// TABLE, so the table half must vanish with its row, while migrations 1 and 2 stay applied.
TEST(Migrations, AFailingMigrationRollsBackWhollyAndKeepsEarlierOnes) {
  testing::TempDir dir;
  auto list = first(2);
  list.push_back(Migration::make(3, "broken", "CREATE TABLE half (x INTEGER);\r\nINSERT INTO half VALUES (1);\r\n"
                                              "INSERT INTO missing_table VALUES (1);\r\n"));
  auto opened = open_storage(dir / "db", {.migrations = list});
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is_migration());
  // What follows the prefix is the database's own error text, so it is only shown on failure and
  // not compared.
  EXPECT_TRUE(opened.error().display().starts_with("database migration failed: while executing migration 3: "))
      << opened.error().display();

  // Opening with two migrations also proves that no journal row was left for version 3; such a row
  // would be refused as unknown to this list.
  Pool pool = open_storage(dir / "db", {.migrations = first(2)}).value();
  EXPECT_EQ(journal(pool).size(), 2u);
  EXPECT_EQ(count(pool, "SELECT count(*) FROM sqlite_master WHERE name = 'half'"), 0);
  EXPECT_EQ(count(pool, "SELECT count(*) FROM sqlite_master WHERE name = 'installations'"), 1);
}

// One of several processes making the launcher's first start at once (run by
// the test below; skipped on its own).
TEST(MigrationRaceChild, OpensTheDatabaseOnTheSignal) {
  const char* database = std::getenv("ZOQ_RACE_DATABASE");
  const char* go = std::getenv("ZOQ_RACE_GO");
  if (database == nullptr || go == nullptr) GTEST_SKIP() << "run by FirstStartsAtOnceAllSucceed";
  // Each child waits for the file, so that the opens fall close together and not in the order the
  // processes were started.
  ASSERT_TRUE(zoq::testing::wait_for_file(go));
  auto pool = open_storage(database);
  ASSERT_TRUE(pool.has_value()) << pool.error().display();
}

// Six rounds with three children each, and a new database per round, since only a database without
// a schema has migrations to race for.
TEST(Migrations, FirstStartsAtOnceAllSucceedAndApplyEachMigrationOnce) {
  testing::TempDir dir;
  // The children run the same test binary, whose path is read from Linux's /proc.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (int round = 0; round < 6; ++round) {
    const auto database = dir / fmt::format("launcher-{}.sqlite3", round);
    const auto go = dir / fmt::format("go-{}", round);
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
      children.push_back(zoq::testing::spawn_child({self, "--gtest_filter=MigrationRaceChild.*"},
                                                   {"ZOQ_RACE_DATABASE=" + database.string(),
                                                    "ZOQ_RACE_GO=" + go.string()})
                             .pid);
    }
    // Creating the file releases the children. One that is still starting finds it already there
    // and goes on at once.
    std::ofstream(go).put('x');
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A failed assertion gives the child a nonzero exit status, and a crash makes WIFEXITED
      // false, so both are caught here.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    Pool pool = open_storage(database).value();
    const auto entries = journal(pool);
    // Equal counts together with equal versions at each index rule out a migration that was
    // journaled twice or left out.
    ASSERT_EQ(entries.size(), embedded_migrations().size());
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].version, embedded_migrations()[i].version);
  }
}

}  // namespace
}  // namespace zoq::storage
