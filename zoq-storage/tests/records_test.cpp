/*
 * Checks how storage rows become typed records and how records become JSON. The decoding test runs
 * literal SELECT statements through a pooled connection, so the column names, nulls and value
 * types come from the SQL text and not from table contents. The JSON test needs no database: it
 * builds values by hand and compares the dumped text exactly, so a renamed, reordered or missing
 * key fails it.
 */
#include "zoq/storage/records.hpp"

#include <gtest/gtest.h>

#include "zoq/storage/project_list_entry.hpp"
#include "zoq/storage/recovery_outcome.hpp"
#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::storage {
namespace {

// Prepares and fetches inside the pool callback, so the statement is gone before the call returns
// and only the decoded rows or the error come out.
template <class T>
std::expected<std::vector<T>, StorageError> select_as(const Pool& pool, const std::string& sql) {
  return pool.call([&](Connection& c) -> std::expected<std::vector<T>, StorageError> {
    Statement s = ZOQ_TRY(c.prepare(sql));
    return s.template fetch_all<T>();
  });
}

TEST(Records, DecodingChecksColumnsNullsAndStorageClasses) {
  // Declared before the pool because locals are destroyed in reverse order: the pool goes first,
  // then the directory holding its database.
  testing::TempDir dir;
  Pool pool = open_storage(dir / "db").value();
  struct Case {
    const char* sql;
    const char* error;  // nullptr: decodes
  };
  // The first row shows that an unrequested column such as "more" is ignored and that a null
  // sdk_root is accepted. The others each break one column, and a missing sdk_root is an error
  // even though a null one is not.
  const Case cases[] = {
      {"SELECT 1 AS id, '/b' AS binary_dir, NULL AS sdk_root, 1 AS is_default, 'extra' AS more", nullptr},
      {"SELECT 'x' AS id, '/b' AS binary_dir, NULL AS sdk_root, 0 AS is_default",
       "database operation failed: error occurred while decoding column \"id\": mismatched types; expected INTEGER, "
       "found TEXT"},
      {"SELECT 1 AS id, NULL AS binary_dir, NULL AS sdk_root, 0 AS is_default",
       "database operation failed: error occurred while decoding column \"binary_dir\": unexpected null; the column "
       "holds no value"},
      {"SELECT 1 AS id, '/b' AS binary_dir, 0 AS is_default",
       "database operation failed: no column found for name: sdk_root"},
      {"SELECT 1 AS id, '/b' AS binary_dir, 5 AS sdk_root, 0 AS is_default",
       "database operation failed: error occurred while decoding column \"sdk_root\": mismatched types; expected "
       "TEXT, found INTEGER"},
  };
  // A failed ASSERT leaves the whole test, so later cases do not run; the trace names the SQL at
  // fault.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto rows = select_as<InstallationRecord>(pool, c.sql);
    if (c.error == nullptr) {
      ASSERT_TRUE(rows) << rows.error().display();
      EXPECT_EQ(rows->at(0), (InstallationRecord{1, "/b", std::nullopt, true}));
    } else {
      ASSERT_FALSE(rows);
      EXPECT_TRUE(rows.error().is_database());
      EXPECT_EQ(rows.error().display(), c.error);
    }
  }
}

TEST(Records, JsonFormsKeepTheirKeyOrder) {
  EXPECT_EQ(to_json(InstallationRecord{3, "/e/bin", std::nullopt, true}).dump(),
            R"({"id":3,"binary_dir":"/e/bin","sdk_root":null,"is_default":true})");
  EXPECT_EQ(to_json(RemovalJob{"u", 4, "/r", "rel", "quarantined", 10, 11}).dump(),
            R"({"id":"u","registry_id":4,"root_path":"/r","release_id":"rel","state":"quarantined","created_at":10,"updated_at":11})");
  // The counters differ from one another (2, 1, 3, 100, 300), so swapping two of them in the
  // output would change the text.
  const DownloadJob job{"d", R"({"secret":1})", "rel", "running", true, 2, 1, 3, 100, 300, std::nullopt, 5, 6};
  const auto download = to_json(job);
  EXPECT_EQ(download.dump(),
            R"({"id":"d","release_id":"rel","state":"running","cancel_requested":true,"attempts":2,"completed_archives":1,"total_archives":3,"completed_bytes":100,"total_bytes":300,"diagnostic":null,"created_at":5,"updated_at":6})");
  EXPECT_EQ(download.size(), 12u);
  // The job has 13 fields but 12 keys: the request body, here holding a secret, must stay out of
  // the JSON.
  EXPECT_FALSE(download.contains("request_json"));

  // With no manifest, the entry still writes "manifest" as null and puts the reason in
  // "diagnostic", after the project's own keys at the same level.
  ProjectListEntry broken{ProjectRecord{"p", "/m", "Name", "1.0.0", 2, false, std::nullopt}, std::nullopt,
                          "manifest unreadable"};
  EXPECT_EQ(to_json(broken).dump(),
            R"({"id":"p","manifest_path":"/m","name":"Name","engine_version":"1.0.0","installation_id":2,"favorite":false,"last_launched":null,"manifest":null,"diagnostic":"manifest unreadable"})");
  EXPECT_EQ(to_json(RecoveryOutcome{"j", "blocked", "why"}).dump(), R"({"id":"j","state":"blocked","detail":"why"})");
}

}  // namespace
}  // namespace zoq::storage
