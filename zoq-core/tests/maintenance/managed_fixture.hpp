// A managed installation as publication leaves it, for the maintenance
// tests: a tree data/engines/<uuid> with a binary directory, its registry row
// (SDK root = the tree), its managed row and its completed journal, in a real
// database file.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zoq/core/application_paths.hpp"
#include "zoq/core/maintenance/process_check.hpp"
#include "zoq/storage/pool.hpp"
#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::maintenance::test {

namespace fs = std::filesystem;

// Sets up a temporary data home with an engines directory and an open launcher database, then
// plants installations and projects in it by direct SQL, without running a publication. SetUp has
// to open the pool before the row helpers are used, since they go through it. A managed
// installation uses one uuid as its directory name, its installation uuid and its journal id,
// while the registry id that links the rows is the one SQLite assigns. Other helpers read rows
// back, so that a test can see what an operation left behind.
struct ManagedInstallation {
  std::int64_t registry_id = 0;
  std::string uuid;
  fs::path root;
  fs::path binary_dir;
};

class ManagedFixture : public ::testing::Test {
 protected:
  // The directories are created before canonical is called, because canonical fails on a path that
  // does not exist. Paths stored later derive from this resolved data path. A failed open ends
  // SetUp, and GoogleTest then skips the test body.
  void SetUp() override {
    paths = ApplicationPaths::under(tmp / "data-home", tmp / "config-home", tmp / "cache-home");
    fs::create_directories(paths.data / "engines");
    paths.data = fs::canonical(paths.data);
    auto opened = storage::open_storage(paths.data / "launcher.sqlite3");
    ASSERT_TRUE(opened) << opened.error().display();
    pool.emplace(std::move(*opened));
  }

  fs::path engines() const { return paths.data / "engines"; }

  template <class F>
  void sql(F&& job) {
    // ASSERT returns from this helper alone: a failed statement marks the test as failed, but the
    // calling code carries on.
    auto done = pool->call(std::forward<F>(job));
    ASSERT_TRUE(done) << done.error().display();
  }

  ManagedInstallation add_managed(const std::string& uuid, const std::string& release = "zoq-1.0.0") {
    ManagedInstallation m{0, uuid, engines() / uuid, engines() / uuid / "bin"};
    testing::write_file(m.binary_dir / "zoqEditor.exe", "editor");
    testing::write_file(m.root / "zoqInstallation.json", "{}");
    auto id = pool->call([&](storage::Connection& c) -> std::expected<std::int64_t, storage::StorageError> {
      // The subquery makes the row the default when there is none yet: 1 on an empty table, 0 for
      // a second add_managed.
      ZOQ_TRY(c.execute("INSERT INTO installations(binary_dir, sdk_root, is_default) VALUES (?, ?, "
                        "NOT EXISTS (SELECT 1 FROM installations WHERE is_default = 1))",
                        m.binary_dir.native(), m.root.native()));
      // Read before the next insert, which can replace the connection's last rowid; the managed
      // row and the journal both need the registry row's id.
      const std::int64_t rowid = c.last_insert_rowid();
      ZOQ_TRY(c.execute("INSERT INTO managed_installations(registry_id, installation_uuid, release_id, "
                        "release_sha256, root_path) VALUES (?, ?, ?, ?, ?)",
                        rowid, uuid, release, std::string(64, 'a'), m.root.native()));
      ZOQ_TRY(c.execute("INSERT INTO installation_jobs(id, release_id, target_json, components_json, state, "
                        "registry_id) VALUES (?, ?, ?, '[\"runtime\"]', 'completed', ?)",
                        uuid, release,
                        R"({"path":"releases/r.json","size":10,"sha256":")" + std::string(64, 'a') + "\"}", rowid));
      return rowid;
    });
    // EXPECT is used because ASSERT needs a function returning void. After a failure registry_id
    // is 0.
    EXPECT_TRUE(id) << id.error().display();
    m.registry_id = id.value_or(0);
    return m;
  }

  // Adds a registry row alone, with no SDK root, managed row, journal or files. It is not made the
  // default, even as the first row.
  std::int64_t add_local(const fs::path& binary_dir) {
    auto id = pool->call([&](storage::Connection& c) -> std::expected<std::int64_t, storage::StorageError> {
      ZOQ_TRY(c.execute("INSERT INTO installations(binary_dir, sdk_root, is_default) VALUES (?, NULL, 0)",
                        binary_dir.native()));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or(0);
  }

  void add_project(const std::string& id, const fs::path& manifest, std::optional<std::int64_t> installation) {
    sql([&](storage::Connection& c) {
      return c.execute("INSERT INTO projects(id, manifest_path, name, engine_version, installation_id) "
                       "VALUES (?, ?, 'P', '1.0.0', ?)",
                       id, manifest.native(), installation);
    });
  }

  // Empty when no removal job has this id or its state is NULL. A failed query also returns empty,
  // but fails the test.
  std::optional<std::string> removal_state(const std::string& id) {
    auto state = pool->call([&](storage::Connection& c) -> std::expected<std::optional<std::string>, storage::StorageError> {
      storage::Statement s = ZOQ_TRY(c.query("SELECT state FROM removal_jobs WHERE id = ?", id));
      const bool found = ZOQ_TRY(s.step());
      if (!found) return std::optional<std::string>();
      return s.row().get<std::optional<std::string>>("state");
    });
    EXPECT_TRUE(state) << state.error().display();
    return state.value_or(std::nullopt);
  }

  std::int64_t count(const std::string& table) {
    auto n = pool->call([&](storage::Connection& c) -> std::expected<std::int64_t, storage::StorageError> {
      // A table name cannot be a bound parameter, so it is joined into the statement text.
      storage::Statement s = ZOQ_TRY(c.prepare("SELECT COUNT(*) FROM " + table));
      return s.fetch_scalar<std::int64_t>();
    });
    EXPECT_TRUE(n) << n.error().display();
    // -1 keeps a failed query apart from an empty table, which gives 0.
    return n.value_or(-1);
  }

  // Members are destroyed in reverse order, so the pool goes before the temporary directory that
  // holds its database file.
  testing::TempDir tmp;
  ApplicationPaths paths;
  std::optional<storage::Pool> pool;
};

inline constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kOtherUuid = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The real snapshot narrowed to this test process and the children it names,
// so that programs of a shared machine do not decide the outcome.
inline ProcessEnumerator processes_of(std::vector<pid_t> pids) {
  // The test process is added here, so an empty list still lets a check see this process.
  pids.push_back(::getpid());
  return [pids] {
    std::vector<ProcessEntry> seen;
    // The snapshot is taken when the enumerator is called, not when it is made, so each call sees
    // the processes running at that time.
    for (ProcessEntry& p : snapshot_processes())
      if (std::find(pids.begin(), pids.end(), static_cast<pid_t>(p.pid)) != pids.end()) seen.push_back(std::move(p));
    return seen;
  };
}

}  // namespace zoq::core::maintenance::test
