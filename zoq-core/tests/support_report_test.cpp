/*
 * Builds support reports from a real database and archive cache in a temporary directory and
 * checks their JSON, counters and export. Tests change rows through sql() and put files straight
 * into the cache directory. This has to happen before build_support_report, which reads both into
 * a report that is then serialized or written to a folder. The registry and cache sections can
 * fail separately, and a failed section shows no more than a code and guidance. Exports must
 * either add one complete file or leave the folder unchanged.
 */
#include "zoq/core/support_report.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core {
namespace {

using zoq::testing::read_file;
using zoq::testing::TempDir;
using zoq::testing::write_file;

// Opens fresh application storage for each test. The cache directory is deliberately not made
// here, since the first test checks that building a report creates it.
class SupportReportTest : public ::testing::Test {
 protected:
  SupportReportTest() {
    auto paths = ApplicationPaths::under(dir_ / "data", dir_ / "config", dir_ / "cache");
    EXPECT_TRUE(create_application_directories(paths));
    // A storage failure throws from value(), which stops the test before its body runs.
    state_ = std::make_unique<ApplicationState>(open_application_storage(paths).value());
  }
  // Takes several statements at once. A failed ASSERT returns from this helper alone, so the test
  // goes on with the failure recorded.
  void sql(const std::string& text) {
    ASSERT_TRUE(state_->pool.call([&](storage::Connection& c) { return c.execute_batch(text); }));
  }
  std::filesystem::path cache_dir() const { return distribution::archive_cache_directory(state_->paths.data); }

  // Comes before state_ so that it is destroyed after it and the database never outlives its
  // directory.
  TempDir dir_;
  std::unique_ptr<ApplicationState> state_;
};

// The full text of an empty report, in which key order counts. It names linux and x86_64, so it
// matches on that platform only. maximum_bytes is null because no quota file has been written.
constexpr const char* kFreshReport =
    R"({"schema_version":1,"launcher_version":"0.1.0","platform":"linux","architecture":"x86_64","debug_build":false,)"
    R"("registry":{"status":"available","data":{"installations":0,"managed_installations":0,"projects":0,)"
    R"("pinned_projects":0,"pending_installations":0,"completed_installations":0,"interrupted_installations":0,)"
    R"("pending_removals":0,"quarantined_removals":0,"restoring_removals":0,"purging_removals":0,)"
    R"("queued_downloads":0,"running_downloads":0,"completed_downloads":0,"failed_downloads":0,)"
    R"("cancelled_downloads":0,"interrupted_downloads":0}},)"
    R"("cache":{"status":"available","data":{"archive_bytes":0,"partial_bytes":0,"archive_count":0,)"
    R"("partial_count":0,"maximum_bytes":null}}})";

TEST_F(SupportReportTest, AFreshStateCountsZerosAndCreatesTheCacheDirectory) {
  ASSERT_FALSE(std::filesystem::exists(cache_dir()));
  const SupportReport report = build_support_report(*state_);
  EXPECT_TRUE(std::filesystem::is_directory(cache_dir()));
  std::string expected = kFreshReport;
#ifndef NDEBUG
  // Debug builds report true here. The replaced text has 19 characters: 13 for the quoted key, 1
  // for the colon and 5 for false.
  expected.replace(expected.find("\"debug_build\":false"), 19, "\"debug_build\":true");
#endif
  EXPECT_EQ(serialize_support_report(report), expected);
}

TEST_F(SupportReportTest, CountersFollowTheRowsAndStatesAndNothingNamesThem) {
  // Rows in different states, with recognizable words in their names and paths for the search at
  // the end. The six removal jobs give four counters of 1, since restored and purged removals are
  // finished and have no counter.
  sql(R"(INSERT INTO installations (id, binary_dir) VALUES (1, '/secret/engine-a'), (2, '/secret/engine-b');
         INSERT INTO managed_installations VALUES (2, 'uuid-secret', 'release-secret', 'aa', '/secret/root');
         INSERT INTO projects (id, manifest_path, name, engine_version, installation_id)
           VALUES ('p1', '/secret/p1', 'SecretGame', '5.0', 1), ('p2', '/secret/p2', 'Other', '5.0', NULL);
         INSERT INTO installation_jobs (id, release_id, target_json, components_json, state) VALUES
           ('i1', 'r', '{}', '[]', 'pending'), ('i2', 'r', '{}', '[]', 'completed'),
           ('i3', 'r', '{}', '[]', 'completed'), ('i4', 'r', '{}', '[]', 'interrupted');
         INSERT INTO removal_jobs (id, registry_id, root_path, release_id, state) VALUES
           ('m1', 1, '/x', 'r', 'pending'), ('m2', 1, '/x', 'r', 'quarantined'), ('m3', 1, '/x', 'r', 'restoring'),
           ('m4', 1, '/x', 'r', 'purging'), ('m5', 1, '/x', 'r', 'restored'), ('m6', 1, '/x', 'r', 'purged');
         INSERT INTO download_jobs (id, request_json, release_id, state, total_archives, total_bytes) VALUES
           ('d1', '{}', 'r', 'queued', 1, 1), ('d2', '{}', 'r', 'running', 1, 1), ('d3', '{}', 'r', 'completed', 1, 1),
           ('d4', '{}', 'r', 'failed', 1, 1), ('d5', '{}', 'r', 'failed', 1, 1), ('d6', '{}', 'r', 'cancelled', 1, 1),
           ('d7', '{}', 'r', 'interrupted', 1, 1);)");
  const std::string sha(64, 'a');
  // A digest followed by .zip counts as an archive and one followed by .partial as a partial
  // download. Files with other names are ignored.
  write_file(cache_dir() / (sha + ".zip"), "0123456789");
  write_file(cache_dir() / (std::string(64, 'b') + ".partial"), "abc");
  write_file(cache_dir() / "unrelated.txt", "not counted");
  // The number in this file becomes maximum_bytes, and the file itself does not count as cached
  // data.
  write_file(cache_dir() / "quota", "1048576");

  const SupportReport report = build_support_report(*state_);
  ASSERT_TRUE(report.registry);
  // The values follow the key order of the registry section. The fourth, pinned projects, is 1
  // because p2 has no installation, and the fifteenth, failed downloads, is 2 for d4 and d5.
  EXPECT_EQ(report.registry->values,
            (std::array<std::int64_t, 17>{2, 1, 2, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1}));
  ASSERT_TRUE(report.cache);
  // 10 archive bytes and 3 partial bytes, one file of each kind, then the quota.
  EXPECT_EQ(*report.cache, (distribution::CacheUsage{10, 3, 1, 1, 1048576}));
  // Both output forms are searched together, so neither can leak what the other leaves out.
  const std::string text = serialize_support_report(report) + render_support_export(report);
  // The slash stands for paths in general. Because the whole text is searched, a new report key
  // containing one of these words would fail here too.
  for (const char* secret : {"secret", "SecretGame", "uuid", "release", "/", "p1", "zoq-launcher"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(SupportReportTest, SectionsFailApartAsCodeAndGuidanceOnly) {
  // One missing table makes the whole registry section unavailable, although the other tables can
  // still be read. The cache section is not affected.
  sql("DROP TABLE download_jobs");
  const SupportReport broken_registry = build_support_report(*state_);
  const auto j = nlohmann::json::parse(serialize_support_report(broken_registry));
  // Compares the entire section, so the database's own message, which could name tables or paths,
  // cannot slip in beside code and guidance.
  EXPECT_EQ(j["registry"], nlohmann::json::parse(R"({"status":"unavailable","error":{"code":"storage","guidance":")" +
                                                 std::string(error_code_guidance(ErrorCode::storage)) + "\"}}"));
  EXPECT_EQ(j["cache"]["status"], "available");

  // A trim holding the maintenance lock makes the section unavailable at once.
  {
    // The report built above has already created the cache directory in which this lock file lies.
    zoq::testing::LockHolder trim(cache_dir() / "maintenance.lock", true);
    const auto held = support_report_to_json(build_support_report(*state_));
    EXPECT_EQ(held["cache"]["status"], "unavailable");
    EXPECT_EQ(held["cache"]["error"]["code"], "io");
  }
  // Takes both results ready-made, so a cancelled cache task can be tested without running one.
  const auto failed_task = support_report_to_json(
      assemble_support_report(storage::SupportCounts{}, TaskFailure::cancelled(7)));
  EXPECT_EQ(failed_task["cache"]["error"]["code"], "internal");
  EXPECT_EQ(failed_task["registry"]["status"], "available");
  // The two keys are status and error. A failed section has no data key, not even an empty one.
  EXPECT_EQ(failed_task["cache"].size(), 2u);
}

TEST_F(SupportReportTest, ExportWritesThePrettyReportBesideNothingElse) {
  const SupportReport report = build_support_report(*state_);
  TempDir out;
  const auto written = write_support_export(report, out.path());
  ASSERT_TRUE(written) << written.error().display();
  const std::string text = read_file(written->path);
  EXPECT_EQ(written->bytes, text.size());
  // Two-space indentation and a final newline are part of the export format.
  EXPECT_EQ(text, support_report_to_json(report).dump(2) + "\n");
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n  \"launcher_version\": \"0.1.0\",\n"));
  EXPECT_NE(text.find("\n  \"registry\": {\n    \"status\": \"available\",\n    \"data\": {\n      \"installations\": 0,\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("      \"maximum_bytes\": null\n    }\n  }\n}\n"));
  const std::string name = written->path.filename().string();
  EXPECT_EQ(written->path.parent_path(), out.path());
  // The prefix has 21 characters, the UUID 36 and .json 5, which makes 62.
  ASSERT_EQ(name.size(), std::string("zoq-launcher-support-").size() + 36 + 5);
  EXPECT_TRUE(name.starts_with("zoq-launcher-support-") && name.ends_with(".json"));
  // Skips the prefix, then 8 digits, a hyphen, 4 digits and another hyphen: 8 + 1 + 4 + 1 = 14,
  // the first digit of the UUID's third group.
  EXPECT_EQ(name[21 + 14], '4');  // version nibble of the UUID

  const auto second = write_support_export(report, out.path());
  ASSERT_TRUE(second);
  EXPECT_NE(second->path, written->path);
  // Two exports leave exactly two entries, so no temporary file remains and the second did not
  // replace the first.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 2);
}

TEST_F(SupportReportTest, ExportRefusalsLeaveTheFolderAsItWas) {
  const SupportReport report = build_support_report(*state_);
  TempDir out;
  write_file(out / "file", "x");
  // Replaces the random UUID so that the file name is known beforehand and can be made to collide
  // with the file written below.
  const auto fixed = [] { return std::string("00000000-0000-4000-8000-000000000000"); };
  const auto taken = out / "zoq-launcher-support-00000000-0000-4000-8000-000000000000.json";
  write_file(taken, "earlier");

  struct Case {
    std::filesystem::path folder;
    IoErrorKind kind;
    std::string message_start;
  };
  // Root passes permission bits, so a folder the kernel refuses stands in.
  const std::filesystem::path unwritable = ::geteuid() == 0 ? std::filesystem::path("/sys") : out / "locked";
  // Can be listed but not written to.
  if (::geteuid() != 0) {
    std::filesystem::create_directory(unwritable);
    std::filesystem::permissions(unwritable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  // A folder that can be written but not read: the export must fail before
  // its file appears, not after (a retry would add another).
  const std::filesystem::path unreadable = out / "drop-box";
  if (::geteuid() != 0) {
    std::filesystem::create_directory(unreadable);
    std::filesystem::permissions(unreadable, std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
  }
  std::vector<Case> cases = {
      {out / "missing", IoErrorKind::InvalidInput, "Select a directory"},
      {out / "file", IoErrorKind::InvalidInput, "Select a directory"},
      {out.path(), IoErrorKind::AlreadyExists, "File exists"},
      {unwritable, IoErrorKind::PermissionDenied, "Permission denied"},
  };
  // Left out for root, who could read and write the folder regardless of its permission bits.
  if (::geteuid() != 0) cases.push_back({unreadable, IoErrorKind::PermissionDenied, "Permission denied"});
  for (const Case& c : cases) {
    const auto written = write_support_export(report, c.folder, fixed);
    ASSERT_FALSE(written) << c.folder;
    // Every refusal has to arrive as an IoError. The null check comes first because kind() is
    // called through this pointer.
    const auto* io = std::get_if<IoError>(&written.error().value());
    ASSERT_NE(io, nullptr) << c.folder;
    EXPECT_EQ(io->kind(), c.kind) << c.folder;
    EXPECT_TRUE(written.error().display().starts_with(c.message_start)) << written.error().display();
  }
  // The name was taken, and the earlier file keeps its contents instead of being overwritten.
  EXPECT_EQ(read_file(taken), "earlier");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(out.path())) left.push_back(entry.path().filename());
  // Directory iteration has no defined order, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {"file", taken.filename().string()};
  // Root never created these two folders, so they are expected only for other users.
  if (::geteuid() != 0) {
    expected.push_back("locked");
    expected.push_back("drop-box");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  // Access has to be given back first, because is_empty must list drop-box, which its own
  // permissions forbid.
  if (::geteuid() != 0) {
    std::filesystem::permissions(unwritable, std::filesystem::perms::owner_all);
    std::filesystem::permissions(unreadable, std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_empty(unreadable)) << "no file, no temporary left behind";
  }
}

}  // namespace
}  // namespace zoq::core
