/*
 * Runs list_registered_projects against a real SQLite database and checks what comes back for
 * good, mismatched, undecodable and absent manifests. The fixture opens the database in a
 * temporary directory, add() inserts rows with plain SQL, and the first test puts manifests on
 * disk that agree or clash with those rows. An unusable manifest leaves its entry in the list with
 * a diagnostic, while a failing query turns the whole result into an error.
 */
#include "zoq/core/project/project_listing.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/log_capture.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::project {
namespace {

using zoq::testing::TempDir;
using zoq::testing::write_file;

std::string id_of(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

// Doubled braces come out of fmt as single ones. The name goes in unescaped, so a quote or
// backslash in it would change the OpenDDL text.
std::string manifest_text(int n, std::string_view name) {
  return fmt::format(
      "Project {{ unsigned_int32 %FormatVersion{{1}} string %ID{{\"{}\"}}"
      " unsigned_int32 %EngineVersion{{1,0,0}} string %Name{{\"{}\"}} }}",
      id_of(n), name);
}

class ProjectListing : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay below dir: the directory has to exist before the database is opened in it, and the
  // pool is then destroyed before the directory is.
  storage::Pool pool = *storage::open_storage(dir / "launcher.sqlite3");

  // The stored version 9.9.9 differs from the 1.0.0 in manifest_text, so a test can tell whether a
  // value came from the row or from disk.
  void add(int n, const std::filesystem::path& manifest, std::string_view name, bool favorite = false) {
    auto done = pool.call([&](storage::Connection& c) {
      return c.execute("INSERT INTO projects(id, manifest_path, name, engine_version, favorite) VALUES (?, ?, ?, ?, ?)",
                       id_of(n), manifest.string(), std::string(name), std::string("9.9.9"), favorite);
    });
    ASSERT_TRUE(done) << done.error().display();
  }
};

TEST_F(ProjectListing, EntriesCarryManifestOrDiagnostic) {
  write_file(dir / "a/zoqProject", manifest_text(1, "On disk A"));
  write_file(dir / "b/zoqProject", manifest_text(99, "Other id"));
  // The byte 0xFF cannot occur in UTF-8, so this file is refused for its encoding, whatever its
  // syntax.
  write_file(dir / "c/zoqProject", "Project {\xFF}");
  add(1, std::filesystem::canonical(dir / "a/zoqProject"), "Alpha", true);
  add(2, dir / "b/zoqProject", "Bravo");
  add(3, dir / "c/zoqProject", "Charlie");
  add(4, dir / "gone/zoqProject", "Delta");

  zoq::testing::LogCapture sink;
  auto entries = list_registered_projects(pool).get();
  ASSERT_TRUE(entries) << entries.error().display();
  ASSERT_EQ(entries->size(), 4u);
  const auto& a = (*entries)[0];
  EXPECT_EQ(a.project.name, "Alpha");  // stored values are not refreshed
  EXPECT_EQ(a.project.engine_version, "9.9.9");
  ASSERT_TRUE(a.manifest);
  EXPECT_EQ((*a.manifest)["name"], "On disk A");
  EXPECT_FALSE(a.diagnostic);
  EXPECT_EQ((*entries)[1].diagnostic, "Manifest UUID changed");
  EXPECT_EQ((*entries)[2].diagnostic, "Project manifest is not UTF-8");
  EXPECT_EQ((*entries)[3].diagnostic, "No such file or directory (os error 2)");
  for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE((*entries)[i].manifest);

  const auto json = storage::to_json((*entries)[3]);
  const std::string expected = fmt::format(R"({{"id":"{}","manifest_path":"{}","name":"Delta","engine_version":"9.9.9",)"
                        R"("installation_id":null,"favorite":false,"last_launched":null,"manifest":null,)"
                        R"x("diagnostic":"No such file or directory (os error 2)"}})x",
                        id_of(4), (dir / "gone/zoqProject").string());
  EXPECT_EQ(json.dump(), expected);

  const auto events = sink.with_message("project registry listed");
  // One event covers the whole listing, and its project_count of 4 includes the three rows without
  // a usable manifest.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "zoq_launcher::performance");
  EXPECT_THAT(events[0].fields,
              ::testing::MatchesRegex(R"re( operation="project_list" project_count=4 database_us=[0-9]+ )re"
                                      R"re(manifest_read_us=[0-9]+ elapsed_us=[0-9]+ outcome="success")re"));
}

TEST_F(ProjectListing, EmptyRegistry) {
  auto entries = list_registered_projects(pool).get();
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST_F(ProjectListing, QueryFailureIsStorageWithoutEvent) {
  // Without the table the query itself fails, although the pool is still open.
  ASSERT_TRUE(pool.call([](storage::Connection& c) { return c.execute("DROP TABLE projects"); }));
  zoq::testing::LogCapture sink;
  const auto entries = list_registered_projects(pool).get();
  ASSERT_FALSE(entries);
  EXPECT_TRUE(std::holds_alternative<storage::StorageError>(entries.error().value()));
  EXPECT_TRUE(sink.with_message("project registry listed").empty());
}

}  // namespace
}  // namespace zoq::core::project
