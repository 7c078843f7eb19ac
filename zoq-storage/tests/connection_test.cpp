#include "zoq/storage/connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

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
// through it cannot use the write-ahead log.
TEST(ConnectionOpen, ADatabaseThatCannotUseWriteAheadLoggingIsReported) {
  testing::TempDir dir;
  sqlite3_vfs* usual = sqlite3_vfs_find(nullptr);
  sqlite3_vfs* dotfile = sqlite3_vfs_find("unix-dotfile");
  ASSERT_NE(dotfile, nullptr);
  ASSERT_EQ(sqlite3_vfs_register(dotfile, 1), SQLITE_OK);
  auto refused = open_storage(dir / "launcher.sqlite3");
  sqlite3_vfs_register(usual, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().display().find("cannot use write-ahead logging (journal mode stays delete)"),
            std::string::npos)
      << refused.error().display();
  EXPECT_TRUE(open_storage(dir / "launcher.sqlite3").has_value());
}

}  // namespace
}  // namespace zoq::storage
