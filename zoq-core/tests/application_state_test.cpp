/*
 * Exercises the opened application state from end to end: opening the storage, moving an old
 * archive cache, describing the application, and loading and saving settings. Each storage test
 * builds its directories in a fresh temporary tree and opens a real database there. Log captures
 * are set up around the calls under test, so both the events and their absence can be checked.
 * Several tests damage the settings table through the pool to reach the failure paths.
 */
#include "zoq/core/application_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zoq/core/application_info.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/testing/log_capture.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core {
namespace {

// Uses EXPECT and not ASSERT because a fatal assertion returns without a value and so works only
// in a function returning void.
ApplicationPaths make_paths(const testing::TempDir& dir) {
  auto paths = ApplicationPaths::under(dir / "data", dir / "config", dir / "cache");
  EXPECT_TRUE(create_application_directories(paths));
  return paths;
}

TEST(ApplicationStorage, OpeningBuildsTheStateAndWritesBothEventsInOrder) {
  testing::TempDir dir;
  // The capture must exist before the opening, since both events are written while the storage
  // opens.
  testing::LogCapture log;
  auto state = open_application_storage(make_paths(dir));
  ASSERT_TRUE(state) << state.error().display();
  EXPECT_EQ(state->paths.database, dir / "data" / "zoq-launcher" / "launcher.sqlite3");
  EXPECT_EQ(state->engines.logs_dir(), state->paths.logs);
  EXPECT_EQ(state->engines.data_dir(), state->paths.data);
  // Comparing addresses proves that there is one table; two equal but separate tables would pass a
  // comparison of contents and then drift apart.
  EXPECT_EQ(state->projects.data_dir(), state->paths.data);
  // The registry's clone shares the one process table.
  EXPECT_EQ(&state->projects.engines().processes(), &state->engines.processes());
  EXPECT_TRUE(state->engines.processes().try_snapshot().value().empty());

  std::vector<std::string> messages;
  for (auto& e : log.events()) messages.push_back(e.target + ": " + e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"zoq_launcher::performance: storage initialization completed",
                                                "zoq_core: application storage initialized"}));
}

TEST(ApplicationStorage, AFailedOpeningIsAStorageErrorWithNoEvents) {
  testing::TempDir dir;
  auto paths = make_paths(dir);
  // A directory at the database path cannot be opened as a database file, which forces the failure
  // without touching permissions.
  std::filesystem::create_directory(paths.database);
  // Started after the setup, so an event seen here could come only from the failed opening.
  testing::LogCapture log;
  auto state = open_application_storage(paths);
  ASSERT_FALSE(state);
  ASSERT_TRUE(std::holds_alternative<storage::StorageError>(state.error().value()));
  EXPECT_TRUE(state.error().display().starts_with("database operation failed: "));
  EXPECT_TRUE(log.events().empty());
}

TEST(ApplicationStorage, OpeningMovesACacheLeftUnderTheCacheDirectoryToTheDataDirectoryOnce) {
  testing::TempDir dir;
  const auto paths = make_paths(dir);
  const auto old_cache = paths.cache / "distribution-archives";
  const auto cache = distribution::archive_cache_directory(paths.data);
  EXPECT_EQ(cache, paths.data / "distribution-archives");
  const std::string zip = std::string(64, 'a') + ".zip";
  testing::write_file(old_cache / zip, "kept");
  // The returned state is a temporary that is gone at the end of this statement, so the second
  // opening below does not overlap with the first.
  ASSERT_TRUE(open_application_storage(paths));
  EXPECT_EQ(testing::read_file(cache / zip), "kept");
  EXPECT_FALSE(std::filesystem::exists(old_cache));

  // A cache already in place is never replaced: both stay as they are.
  testing::write_file(old_cache / zip, "stale");
  ASSERT_TRUE(open_application_storage(paths));
  // Two different contents under one archive name tell the cases apart: "stale" here would mean
  // that the old cache had overwritten the one in use.
  EXPECT_EQ(testing::read_file(cache / zip), "kept");
  EXPECT_EQ(testing::read_file(old_cache / zip), "stale");
}

TEST(ApplicationInfo, JsonFormsKeepTheirOrderAndHostConstants) {
  testing::TempDir dir;
  // The data path holds a single backslash, which JSON must escape as two. Nothing is created at
  // these paths; they are only formatted.
  const auto paths = ApplicationPaths::under("/d\\x", "/c", "/k");
  const auto info = describe_application(paths);
  EXPECT_TRUE(info.database_ready);
  EXPECT_EQ(application_info_to_json(info).value().dump(),
            R"({"version":"0.1.0","platform":"linux","architecture":"x86_64","database_ready":true,"paths":{"data":"/d\\x/zoq-launcher","config":"/c/zoq-launcher","cache":"/k/zoq-launcher","logs":"/d\\x/zoq-launcher/logs","database":"/d\\x/zoq-launcher/launcher.sqlite3"}})");
  auto snapshot = startup_snapshot_to_json(StartupSnapshot{{storage::Theme::Dark}, info}).value();
  // Only the start is compared, because the diagnostics part is the same info whose full text was
  // checked above.
  EXPECT_TRUE(snapshot.starts_with(R"({"settings":{"theme":"dark"},"diagnostics":{"version":"0.1.0",)")) << snapshot;

  auto bad = paths;
  // The byte 0xff occurs in no valid UTF-8 text, so the conversion has to return an error and not
  // write a damaged path.
  bad.cache = std::filesystem::path(std::string("/k\xff"));
  auto written = application_info_to_json(describe_application(bad));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
}

TEST(ApplicationInfo, LoadersProveTheDatabaseAnswers) {
  testing::TempDir dir;
  auto state = open_application_storage(make_paths(dir)).value();
  {
    // The inner scope ends this capture before the second one starts further down.
    testing::LogCapture log;
    auto snapshot = load_startup_snapshot(state).value();
    EXPECT_EQ(snapshot.settings.theme, storage::Theme::System);
    EXPECT_EQ(snapshot.diagnostics.paths.data, state.paths.data);
    const auto events = log.with_message("initial desktop state loaded");
    ASSERT_EQ(events.size(), 1u);
    // The elapsed time differs from run to run, so only the text before and after it is fixed.
    EXPECT_TRUE(events[0].fields.starts_with(" operation=\"startup_snapshot\" elapsed_us=")) << events[0].fields;
    EXPECT_TRUE(events[0].fields.ends_with(" outcome=\"success\""));
  }
  EXPECT_EQ(load_application_info(state).value().version, "0.1.0");

  ASSERT_TRUE(state.pool.call([](storage::Connection& c) {
    return c.execute_batch("PRAGMA ignore_check_constraints = ON; UPDATE settings SET theme = 'blue';");
  }));
  testing::LogCapture log;
  // The info carries no theme, yet loading it fails on the bad one: the loader reads the settings
  // as its proof that the database answers.
  auto info = load_application_info(state);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().display(), "invalid persisted theme: blue");
  auto snapshot = load_startup_snapshot(state);
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().display(), "invalid persisted theme: blue");
  // The success event must not appear when the load failed.
  EXPECT_TRUE(log.with_message("initial desktop state loaded").empty());
}

TEST(ApplicationSettings, ThemeIsSavedThenSeenByEveryReader) {
  testing::TempDir dir;
  auto state = open_application_storage(make_paths(dir)).value();
  // A fresh database already has a settings row, with the system theme.
  EXPECT_EQ(load_settings(state.pool).value().theme, storage::Theme::System);
  EXPECT_EQ(settings_to_json(load_settings(state.pool).value()).dump(), R"({"theme":"system"})");
  {
    testing::LogCapture log;
    auto saved = save_theme(state.pool, storage::Theme::Dark);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->theme, storage::Theme::Dark);
    const auto events = log.with_message("theme updated");
    ASSERT_EQ(events.size(), 1u);
    // The log writes the theme as "Dark", while the JSON form uses lower case "dark".
    EXPECT_EQ(events[0].fields, " theme=\"Dark\"");
  }
  // Read again from the pool, so the check covers what was stored and not just the value that the
  // save returned.
  EXPECT_EQ(load_settings(state.pool).value().theme, storage::Theme::Dark);
  EXPECT_EQ(load_startup_snapshot(state).value().settings.theme, storage::Theme::Dark);
  auto snapshot = startup_snapshot_to_json(load_startup_snapshot(state).value()).value();
  EXPECT_TRUE(snapshot.starts_with(R"({"settings":{"theme":"dark"},"diagnostics":{"version":"0.1.0")")) << snapshot;

  // Without the row nothing is stored and nothing is logged.
  ASSERT_TRUE(state.pool.call([](storage::Connection& c) { return c.execute_batch("DELETE FROM settings"); }));
  testing::LogCapture log;
  auto failed = save_theme(state.pool, storage::Theme::Light);
  // An SQL update that matches no row is not an error in itself, so the save has to notice the
  // missing row and report it.
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("database operation failed: ")) << failed.error().display();
  EXPECT_TRUE(log.with_message("theme updated").empty());
  // Loading does not fall back to a default theme either when the row is gone.
  EXPECT_FALSE(load_settings(state.pool));
}

}  // namespace
}  // namespace zoq::core
