// Moving project associations to a managed installation published for real,
// over real project manifests and a real database.
#include "zoq/core/maintenance/project_migration.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "published_fixture.hpp"
#include "zoq/core/error_code.hpp"
#include "zoq/storage/project_queries.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/project_manifest_file.hpp"

namespace zoq::core::maintenance {
namespace {

using namespace test;

// Tests moving projects from one installation to another, where the whole list moves or none of it
// does. The fixture publishes a real destination and registers a bare source row; tests then add
// projects, call migrate and compare its text and the association list with what they expect.
// Refusals are tested in the order the checks run: equal ids, the lock, the destination, the
// project list and then the single projects. Project ids are padded to twelve digits, so sorting
// them as text follows their number, which the association list depends on.
std::string project_uuid(int n) { return fmt::format("6a1f0c2e-8b3d-4c5e-9f70-{:012}", n); }

class ProjectMigration : public PublishedFixture {
 protected:
  // The source is a registry row with no managed row or files, since only the destination has to
  // pass verification. value() throws if the insert fails, which ends the test at once.
  void SetUp() override {
    destination = install().record.id;
    source = state->pool.call([&](storage::Connection& c) -> std::expected<std::int64_t, StorageError> {
      ZOQ_TRY(c.execute("INSERT INTO installations(binary_dir, sdk_root, is_default) VALUES ('/opt/zoq/bin', NULL, 0)"));
      return c.last_insert_rowid();
    }).value();
  }

  // A registered project of source `installation` whose manifest names `version`.
  std::string add_project(int n, std::optional<std::int64_t> installation, std::string_view version = "1,2,0") {
    const std::string id = project_uuid(n);
    const fs::path manifest =
        fs::canonical(testing::write_project_manifest(dir / fmt::format("projects/p{}", n), id, "P", version));
    // The row states engine version 1.2.0 whatever the manifest says, so passing another version
    // makes the manifest and the row disagree.
    sql([&](storage::Connection& c) {
      return c.execute("INSERT INTO projects(id, manifest_path, name, engine_version, installation_id) "
                       "VALUES (?, ?, 'P', '1.2.0', ?)",
                       id, manifest.native(), installation);
    });
    return id;
  }
  // Moves projects away from source, to the fixture's destination unless another is given, and
  // returns either the number moved or the error's message.
  std::string migrate(const std::vector<std::string>& ids, std::optional<std::int64_t> to = std::nullopt) {
    auto moved = migrate_project_associations(paths, pool(), source, to.value_or(destination), ids);
    return moved ? fmt::format("moved {}", *moved) : moved.error().display();
  }
  std::string associations() {
    auto text = state->pool.call([](storage::Connection& c) -> std::expected<std::string, StorageError> {
      // Lists the installation id of each project in project id order, with a dash for a project
      // that has none. Projects on 1, 2 and none give "1,2,-". The outer coalesce turns the NULL
      // that group_concat returns for no rows into an empty text.
      auto s = ZOQ_TRY(c.prepare("SELECT coalesce(group_concat(coalesce(installation_id, '-'), ','), '') FROM "
                                 "(SELECT installation_id FROM projects ORDER BY id)"));
      return s.fetch_scalar<std::string>();
    });
    return text.value_or("error");
  }

  std::int64_t destination = 0;
  std::int64_t source = 0;
};

TEST_F(ProjectMigration, AllChosenProjectsMoveTogether) {
  const std::vector<std::string> ids{add_project(1, source), add_project(2, source), add_project(3, source)};
  // A project of the same source that is not in the list must stay where it is.
  const std::string untouched = add_project(4, source);
  EXPECT_EQ(migrate(ids), "moved 3");
  const std::string d = std::to_string(destination), s = std::to_string(source);
  EXPECT_EQ(associations(), d + "," + d + "," + d + "," + s);
}

TEST_F(ProjectMigration, TheDestinationMustBeAVerifiedManagedInstallationWithTheEditor) {
  const std::vector<std::string> ids{add_project(1, source)};
  {
    // With the lock held elsewhere, a valid request fails at once instead of waiting. The block
    // ends before the next migrations so that they can take the lock.
    testing::LockHolder held(paths.data / "installation-transactions.lock", true);
    EXPECT_EQ(migrate(ids, source), "maintenance identity mismatch: source and destination must be different")
        << "refused before the lock is taken";
    EXPECT_EQ(migrate(ids), "Resource temporarily unavailable (os error 11)");
  }
  EXPECT_EQ(migrate(ids, source + 100), fmt::format("managed installation has no completed authenticated journal: {}",
                                                    source + 100));
  // Each install() publishes a separate installation, so damaging this one leaves the fixture's
  // destination intact.
  const auto tampered = install();
  testing::write_file(tampered.installed.root / "Data/Base/engine.pak", "tampered");
  EXPECT_EQ(migrate(ids, tampered.record.id),
            "maintenance identity mismatch: destination must pass inventory verification");
  const auto gone = install();
  // A destination whose tree is missing altogether gets the same refusal as one with a changed
  // file.
  fs::remove_all(gone.installed.root);
  auto unverified = migrate_project_associations(paths, pool(), source, gone.record.id, ids);
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error().display(),
            "maintenance identity mismatch: destination must pass inventory verification");
  EXPECT_EQ(classify_error(unverified.error()), ErrorCode::blocked);
  // None of the refused attempts may have moved the project.
  EXPECT_EQ(associations(), std::to_string(source));
}

TEST_F(ProjectMigration, TheDestinationMustOfferTheEditorByItsExactNameInAnInstalledComponent) {
  const std::vector<std::string> ids{add_project(1, source)};
  struct Case {
    std::string name;
    std::optional<distribution::EntryPoint> editor;
    std::vector<std::string> selection;
    std::string moved;
  };
  const std::string refused = "maintenance identity mismatch: destination does not contain the Editor";
  // An entry point is a file and the component that provides it. The last two cases differ only in
  // the selection: the editor belongs to docs, which is first left out and then installed. The
  // accepted case has to stay last, because once moved, the project no longer belongs to the
  // source and later cases would fail for that reason.
  const std::vector<Case> cases{
      {"no editor entry point", std::nullopt, {"runtime"}, refused},
      {"another letter case", distribution::EntryPoint{"ZoqEditor.exe", "runtime"}, {"runtime"}, refused},
      {"below the binary directory", distribution::EntryPoint{"tools/zoqEditor.exe", "runtime"}, {"runtime"}, refused},
      {"its component not installed", distribution::EntryPoint{"zoqEditor.exe", "docs"}, {"runtime"}, refused},
      {"its component installed", distribution::EntryPoint{"zoqEditor.exe", "docs"}, {"runtime", "docs"}, "moved 1"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    testing::EngineReleaseOptions options;
    // Every case gets a version of its own, from 1.2.10 for the first to 1.2.14 for the fifth.
    options.version = fmt::format("1.2.{}", 10 + i);
    options.editor = c.editor;
    const fs::path from = dir / fmt::format("editor-{}", i);
    const auto built = testing::write_engine_release(from, options);
    // This local hides the fixture's destination, so the checks below refer to the release built
    // for this case.
    const auto destination = install_from(built, from, c.selection).record.id;
    EXPECT_EQ(migrate(ids, destination), c.moved);
    EXPECT_EQ(associations(), std::to_string(c.moved == refused ? source : destination));
  }
}

TEST_F(ProjectMigration, TheProjectListIsCheckedAfterTheDestination) {
  const std::string one = add_project(1, source);
  const std::string limit = "Select 1 to 1024 distinct project IDs";
  EXPECT_EQ(migrate({}), limit);
  EXPECT_EQ(migrate({one, one}), limit);
  std::vector<std::string> many;
  // These ids are not registered. Getting the limit message shows that the length is checked
  // before any project is looked up.
  for (int n = 0; n < 1025; ++n) many.push_back(project_uuid(1000 + n));
  EXPECT_EQ(migrate(many), limit);
  // An empty list sent to an unknown destination reports the destination, which shows that it is
  // checked first.
  EXPECT_EQ(migrate({}, source + 100), fmt::format("managed installation has no completed authenticated journal: {}",
                                                   source + 100));
  auto refused = migrate_project_associations(paths, pool(), source, destination, {});
  EXPECT_EQ(classify_error(refused.error()), ErrorCode::invalid_input);
}

// 1024 is the last accepted length; the test above shows that 1025 is refused.
TEST_F(ProjectMigration, AcceptsTheMostProjectsOneRunMayMove) {
  std::vector<std::string> ids;
  for (int n = 0; n < 1024; ++n) ids.push_back(add_project(n, source));
  EXPECT_EQ(migrate(ids), "moved 1024");
}

TEST_F(ProjectMigration, EveryProjectMustStillBeTheSourcesAndSuitTheDestination) {
  const std::string first = add_project(1, source);
  struct Case {
    std::string name;
    // Called inside the loop, so that each offending project is registered only when its case
    // runs, after the earlier associations have been recorded.
    std::function<std::string()> make;  // registers the offending project, returns its id
    std::string message;                // {} is the id
  };
  // Numbers from 11 up sort after the first project, so new projects are added at the end of the
  // association list.
  int n = 10;
  const std::vector<Case> cases = {
      {"unassociated", [&] { return add_project(++n, std::nullopt); }, "Project {} is not pinned to the source installation"},
      {"another installation", [&] { return add_project(++n, destination); },
       "Project {} is not pinned to the source installation"},
      {"newer major version", [&] { return add_project(++n, source, "2,0,0"); },
       "Project {} changed or is incompatible with the destination"},
      {"unparseable version", [&] { return add_project(++n, source, "1,x,0"); }, ""},
      {"another project's manifest",
       [&] {
         // The manifest is first written with the project's own id and then overwritten at the
         // same path with another id, while the database row stays as it was.
         const std::string id = add_project(++n, source);
         testing::write_project_manifest(dir / fmt::format("projects/p{}", n), project_uuid(999), "P");
         return id;
       },
       "Project {} changed or is incompatible with the destination"},
      {"unknown id", [&] { return project_uuid(++n); },
       "database operation failed: no rows returned by a query that expected to return at least one row"},
  };
  for (const auto& c : cases) {
    const std::string before = associations();
    const std::string id = c.make();
    // The valid project comes first in the list, so it would have moved if projects were updated
    // one by one without being undone.
    const std::string got = migrate({first, id});
    // An empty message means that the exact wording is not fixed; the migration just must not
    // succeed.
    if (c.message.empty()) {
      EXPECT_NE(got.find("moved"), 0u) << c.name << ": " << got;
    } else {
      // The format string comes from the table, so it is wrapped in fmt::runtime. A message
      // without a placeholder ignores the id.
      EXPECT_EQ(got, fmt::format(fmt::runtime(c.message), id)) << c.name;
    }
    // Only the earlier part is compared, because the case may have added a project. With "2"
    // before and "2,-" after, the first character must still be 2.
    EXPECT_EQ(associations().substr(0, before.size()), before) << c.name << ": the first project stayed";
  }
}

TEST_F(ProjectMigration, AProjectChangedAfterItWasReadFailsEveryUpdate) {
  const std::vector<std::string> ids{add_project(1, source), add_project(2, source)};
  std::vector<storage::ProjectRecord> read;
  // The records are read before the change below, so the second one is out of date when it is
  // handed to the update.
  for (const auto& id : ids) read.push_back(storage::storage_get_project(pool(), id).value());
  exec(fmt::format("UPDATE projects SET manifest_path='/elsewhere/zoqProject' WHERE id='{}'", ids[1]));
  // The storage function is called directly because it takes records read earlier, which lets the
  // test place a change between reading and updating.
  auto moved = storage::storage_repoint_projects(pool(), source, destination, read);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().display(),
            "database operation failed: no rows returned by a query that expected to return at least one row");
  const std::string s = std::to_string(source);
  // The first project's record was still current, yet it has not moved either: one stale record
  // undoes the whole update.
  EXPECT_EQ(associations(), s + "," + s);
  // A destination that lost its managed row is refused by every update.
  read.pop_back();
  exec(fmt::format("DELETE FROM managed_installations WHERE registry_id={}", destination));
  // The outdated record has been dropped from the list, so the missing managed row is what causes
  // this refusal.
  EXPECT_FALSE(storage::storage_repoint_projects(pool(), source, destination, read));
  EXPECT_EQ(associations(), s + "," + s);
}

}  // namespace
}  // namespace zoq::core::maintenance
