#include "zoq/storage/connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <latch>
#include <string>

#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/log_capture.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::storage {
namespace {

TEST(StatementLog, RecordsPlaceholdersNeverBoundValues) {
  testing::TempDir dir;
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow);
    ConnectionSettings settings = launcher_connection_settings(dir / (slow ? "slow.db" : "db"));
    // Either way the threshold decides, not the machine's load.
    // SQLite times statements in whole milliseconds, so a quick one reads 0:
    // below zero every statement is slow.
    settings.slow_statement = slow ? std::chrono::milliseconds(-1) : std::chrono::hours(1);
    Pool pool = open_storage(settings, {}).value();
    testing::LogCapture log(slow ? log::Level::Warn : log::Level::Debug);
    ASSERT_TRUE(pool.call([](Connection& c) {
      return c.execute("INSERT INTO projects (id, manifest_path, name, engine_version) VALUES (?, ?, ?, ?)",
                       "id-secret", "/secret/path", "secret name", "1.0.0");
    }));
    const auto events = log.with_message(slow ? "slow statement" : "statement executed");
    ASSERT_FALSE(events.empty());
    const auto& event = events.back();
    EXPECT_EQ(event.target, "zoq_storage::statement");
    EXPECT_EQ(event.level, slow ? log::Level::Warn : log::Level::Debug);
    EXPECT_NE(event.fields.find("VALUES (?, ?, ?, ?)"), std::string::npos) << event.fields;
    for (const auto& e : log.events()) EXPECT_EQ(e.fields.find("secret"), std::string::npos) << e.fields;
  }
}

TEST(StatementLog, OrdinaryStatementsStayBelowTheDefaultFilter) {
  testing::TempDir dir;
  Pool pool = open_storage(dir / "db").value();
  testing::LogCapture log(log::Level::Info);
  ASSERT_TRUE(pool.call([](Connection& c) { return c.execute("SELECT count(*) FROM projects"); }));
  EXPECT_TRUE(log.events().empty());
}

}  // namespace
}  // namespace zoq::storage

namespace zoq::storage {
namespace {

// SQLite's dot-file locking has no shared memory, so a database opened
// through it keeps its rollback journal: safe, only slower. The launcher uses
// it so, and says so once, however many connections it opens.
TEST(ConnectionOpen, ADatabaseThatCannotUseWriteAheadLoggingIsUsedInItsOwnModeWithOneWarning) {
  testing::TempDir dir;
  sqlite3_vfs* usual = sqlite3_vfs_find(nullptr);
  sqlite3_vfs* dotfile = sqlite3_vfs_find("unix-dotfile");
  ASSERT_NE(dotfile, nullptr);
  {
    // Every connection of the pool must lock the same way: the usual file
    // system comes back only once the pool has closed.
    struct Restore {
      sqlite3_vfs* usual;
      ~Restore() { sqlite3_vfs_register(usual, 1); }
    } restore{usual};
    ASSERT_EQ(sqlite3_vfs_register(dotfile, 1), SQLITE_OK);
    testing::LogCapture log(log::Level::Warn);
    auto pool = open_storage(dir / "launcher.sqlite3");
    ASSERT_TRUE(pool.has_value()) << pool.error().display();
    // Two connections at once, both in the kept mode; the second is not
    // reported again.
    std::latch both(2);
    const auto insert = [&](std::string id) {
      return [&both, id](Connection& c) -> std::expected<std::string, StorageError> {
        both.arrive_and_wait();
        ZOQ_TRY(c.execute("INSERT INTO projects (id, manifest_path, name, engine_version) VALUES (?, ?, ?, ?)", id,
                          "/p/" + id, "n", "1.0.0"));
        return c.journal_mode();
      };
    };
    auto first = pool->run(insert("a"));
    auto second = pool->run(insert("b"));
    EXPECT_EQ(first.get(), "delete");
    EXPECT_EQ(second.get(), "delete");
    EXPECT_EQ(pool->call([](Connection& c) -> std::expected<std::int64_t, StorageError> {
      Statement count = ZOQ_TRY(c.prepare("SELECT count(*) FROM projects"));
      return count.fetch_scalar<std::int64_t>();
    }),
              2);
    const auto warnings = log.with_message("database does not use write-ahead logging");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].target, kPoolLogTarget);
    EXPECT_EQ(warnings[0].texts.at("journal_mode"), "delete");
    // The two connections wait for each other's lock, which a loaded machine
    // may report as slow; no other warning is written.
    for (const auto& event : log.events()) {
      if (event.message == "slow statement" || event.message == "slow connection acquisition") continue;
      EXPECT_EQ(event.message, "database does not use write-ahead logging");
    }
  }
  testing::LogCapture log(log::Level::Warn);
  auto reopened = open_storage(dir / "launcher.sqlite3");
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->call([](Connection& c) -> std::expected<std::string, StorageError> { return c.journal_mode(); }),
            "wal");
  EXPECT_TRUE(log.events().empty());
}

}  // namespace
}  // namespace zoq::storage
