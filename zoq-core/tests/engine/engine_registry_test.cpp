/*
 * Checks how registered engine installations are listed: rows come from the database, and each
 * row's directory is inspected on disk during the call, giving either a build or a diagnostic. The
 * fixture opens a new database for each test and writes rows with plain SQL, so tests can store
 * paths that are linked, missing or not valid text. list_engines returns a future, and a broken
 * directory spoils only its own row, whereas a failed query fails the whole listing. Tests that
 * look at the summary event set up their log capture before the call.
 */
#include "zoq/core/engine/engine_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zoq/core/error_code.hpp"
#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/background_work.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/log_capture.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::engine {
namespace {

namespace fs = std::filesystem;
using testing::write_engine_build;
using testing::write_sdk_root;

class Registry : public ::testing::Test {
 protected:
  // A launch or listing answers before its last step on the blocking pool has
  // let the database go.
  void TearDown() override { EXPECT_TRUE(testing::wait_for_background_work()); }
  void SetUp() override {
    auto opened = storage::open_storage(tmp / "launcher.sqlite3");
    // A fatal failure here makes gtest skip the test body, so tests dereference the pool only when
    // it has been opened.
    ASSERT_TRUE(opened) << opened.error().display();
    pool.emplace(std::move(*opened));
  }

  // Stores the path's native bytes as they are, without looking at the disk, and returns the new
  // row's id. A missing SDK root is stored as NULL.
  std::int64_t add(const fs::path& binary_dir, const std::optional<fs::path>& sdk_root, bool is_default = false) {
    auto id = pool->call([&](storage::Connection& c) -> std::expected<std::int64_t, storage::StorageError> {
      std::optional<std::string> root;
      if (sdk_root) root = sdk_root->native();
      ZOQ_TRY(c.execute("INSERT INTO installations(binary_dir, sdk_root, is_default) VALUES (?, ?, ?)",
                        binary_dir.native(), root, is_default));
      // SQLite keeps the last row id per connection, so it has to be read on the connection that
      // did the insert, within the same call.
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().display();
    return *id;
  }

  // Adds the second row that makes an installation count as managed. The other values are built
  // from the id, such as "uuid-3" and "/root-3" for 3, so several marked rows stay distinct.
  void mark_managed(std::int64_t id) {
    auto done = pool->call([&](storage::Connection& c) {
      return c.execute(
          "INSERT INTO managed_installations(registry_id, installation_uuid, release_id, release_sha256, root_path) "
          "VALUES (?, ?, 'r', 'digest', ?)",
          id, "uuid-" + std::to_string(id), "/root-" + std::to_string(id));
    });
    ASSERT_TRUE(done) << done.error().display();
  }

  // Members are destroyed in reverse order, so the pool goes before the directory that holds its
  // database file. Keep this order.
  testing::TempDir tmp;
  std::optional<storage::Pool> pool;
};

TEST_F(Registry, EmptyRegistryListsNothingAndStillReports) {
  testing::LogCapture sink;
  const auto listing = list_engines(*pool).get();
  ASSERT_TRUE(listing) << listing.error().display();
  EXPECT_TRUE(listing->empty());
  const auto events = sink.with_message("engine registry listed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "zoq_launcher::performance");
  EXPECT_EQ(events[0].level, log::Level::Info);
  // The pattern must match the whole field text, including its leading space; the timings vary, so
  // only their digits are checked.
  EXPECT_THAT(events[0].fields,
              ::testing::MatchesRegex(R"re( operation="engine_list" installation_count=0 database_us=[0-9]+ )re"
                                      R"re(inspection_us=[0-9]+ elapsed_us=[0-9]+ outcome="success")re"));
}

TEST_F(Registry, EachRowIsInspectedAfreshOrCarriesItsDiagnostic) {
  const fs::path sdk = tmp / "sdk";
  write_sdk_root(sdk, "3.2.1");
  write_engine_build(sdk / "Output" / "Bin" / "Win64Dev", {"zoqEditor.exe", "zoqPlayer.exe"});
  write_engine_build(tmp / "gone", {"zoqEditor.exe"});
  write_engine_build(tmp / "bare", {"zoqPlayer.exe"});
  write_engine_build(tmp / "hollow", {"zoqInspector.exe"});
  write_sdk_root(tmp / "old-sdk");
  // Gives the first build a second path, so the stored path and the resolved one differ.
  fs::create_directory_symlink(sdk / "Output" / "Bin", tmp / "bins");

  const auto dev = add(tmp / "bins" / "Win64Dev", sdk);  // stored through a link
  const auto gone = add(tmp / "gone", std::nullopt, true);
  const auto bare = add(tmp / "bare", tmp / "old-sdk");
  const auto hollow = add(tmp / "hollow", std::nullopt);
  mark_managed(bare);
  // Removed after registration, so a listing that relied on what was true when the row was added
  // would fail here.
  fs::remove_all(tmp / "gone");
  fs::remove_all(tmp / "old-sdk" / "Data");

  testing::LogCapture sink;
  const auto listing = list_engines(*pool).get();
  ASSERT_TRUE(listing) << listing.error().display();
  ASSERT_EQ(listing->size(), 4u);
  const auto& e = *listing;
  // Rows come back in the order they were added; the default one stays second and isn't moved to
  // the front.
  EXPECT_EQ((std::vector<std::int64_t>{e[0].id, e[1].id, e[2].id, e[3].id}),
            (std::vector<std::int64_t>{dev, gone, bare, hollow}));

  EXPECT_EQ(e[0].binary_dir, (tmp / "bins" / "Win64Dev").native());  // as stored
  ASSERT_TRUE(e[0].build);
  // The build reports the path with links resolved, while the row above keeps the linked path it
  // was given.
  EXPECT_EQ(e[0].build->binary_dir, fs::canonical(sdk / "Output" / "Bin" / "Win64Dev").native());
  EXPECT_EQ(e[0].build->source_version, "3.2.1");
  EXPECT_EQ(e[0].build->configuration, "Dev");
  EXPECT_EQ(e[0].diagnostic, std::nullopt);
  EXPECT_FALSE(e[0].managed);

  EXPECT_TRUE(e[1].is_default);
  EXPECT_EQ(e[1].build, std::nullopt);
  EXPECT_EQ(e[1].diagnostic, "No such file or directory (os error 2)");

  EXPECT_TRUE(e[2].managed);  // managed builds are inspected like any other
  EXPECT_EQ(e[2].sdk_root, (tmp / "old-sdk").native());
  ASSERT_TRUE(e[2].build);
  // With its Data directory gone, the stored SDK root no longer counts for the build. The row
  // still shows the stored path, and the missing root is no diagnostic, since the player
  // executable is still found.
  EXPECT_EQ(e[2].build->sdk_root, std::nullopt);
  EXPECT_EQ(e[2].build->source_version, std::nullopt);

  EXPECT_EQ(e[3].diagnostic, "Directory has no ZOQ Editor or Player executable");

  nlohmann::ordered_json json = e[1];
  // Both sides use the ordered JSON type, so the dumps also compare key order. Parsing first evens
  // out the spacing.
  EXPECT_EQ(json.dump(), nlohmann::ordered_json::parse(
                             R"({"id":)" + std::to_string(gone) + R"(,"binary_dir":")" + (tmp / "gone").native() +
                             R"(","sdk_root":null,"is_default":true,"managed":false,"build":null,)"
                             R"j("diagnostic":"No such file or directory (os error 2)"})j")
                             .dump());
  ASSERT_EQ(sink.with_message("engine registry listed").size(), 1u);
  // One event covers all four rows. The spaces around the field keep a count such as 40 from
  // matching.
  EXPECT_THAT(sink.with_message("engine registry listed")[0].fields, ::testing::HasSubstr(" installation_count=4 "));
}

TEST_F(Registry, NonUtf8BuildIsListedWithItsDiagnostic) {
  // The byte 0xFF never occurs in valid UTF-8, yet it is legal in a Linux file name.
  write_engine_build(tmp / "Dev\xff", {"zoqEditor.exe"});
  add(tmp / "Dev\xff", std::nullopt);
  const auto listing = list_engines(*pool).get();
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0].diagnostic, "Path is not valid Unicode");
}

TEST_F(Registry, QueryFailureIsStorageWithoutEvent) {
  // The listing query needs this table, so dropping it makes the query fail while the pool itself
  // still works.
  ASSERT_TRUE(pool->call([](storage::Connection& c) {
    return c.execute("DROP TABLE managed_installations");
  }));
  testing::LogCapture sink;
  const auto listing = list_engines(*pool).get();
  ASSERT_FALSE(listing);
  EXPECT_TRUE(std::holds_alternative<storage::StorageError>(listing.error().value()));
  EXPECT_EQ(classify_error(listing.error()), ErrorCode::storage);
  EXPECT_TRUE(sink.with_message("engine registry listed").empty());
}

}  // namespace
}  // namespace zoq::core::engine
