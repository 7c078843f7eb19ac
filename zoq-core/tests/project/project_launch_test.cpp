/*
 * Opens projects and starts project creation through the asynchronous launch functions, using
 * build trees and application storage in a temporary directory. The fixture registers one project,
 * and each test adds builds as rows in the same database. The launch functions answer through a
 * callback, which the awaited helpers turn into a blocking call by way of a promise. Tests then
 * compare the refusal text or the started process, and read the launch stamp back from storage.
 */
#include "zoq/core/project/project_launch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "zoq/core/engine/engine_launch.hpp"
#include "zoq/core/project/installation_selection.hpp"
#include "zoq/storage/project_queries.hpp"
#include "zoq/testing/background_work.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::project {
namespace {

namespace fs = std::filesystem;
using engine::Tool;

constexpr const char* kId = "33333333-3333-4333-8333-333333333333";

class OpenProject : public ::testing::Test {
 protected:
  // A launch or listing answers before its last step on the blocking pool has
  // let the database go.
  void TearDown() override { EXPECT_TRUE(testing::wait_for_background_work()); }
  void SetUp() override {
    auto paths = ApplicationPaths::under(tmp / "data", tmp / "config", tmp / "cache");
    ASSERT_TRUE(create_application_directories(paths));
    auto opened = open_application_storage(paths);
    ASSERT_TRUE(opened) << opened.error().display();
    // Storage can be opened only after its directories exist, and the project row below needs the
    // open database.
    app.emplace(std::move(*opened));
    manifest = testing::write_project_manifest(tmp / "Game", kId, "Game", "1,2,3");
    add_project(kId, manifest);
  }

  // A registered build: version "" means a build without SDK root.
  std::int64_t add_build(const std::string& name, std::initializer_list<std::string_view> tools,
                         const std::string& version, bool is_default = false) {
    const fs::path sdk = tmp / name;
    const fs::path bin = sdk / "Output" / "Bin" / "Dev";
    testing::write_engine_build(bin, tools);
    // Left empty, this is stored as NULL, and the build then counts as having an unknown version.
    std::optional<std::string> root;
    if (!version.empty()) {
      testing::write_sdk_root(sdk, version + "\n");
      root = sdk.native();
    }
    auto id = app->pool.call([&](storage::Connection& c) -> std::expected<std::int64_t, storage::StorageError> {
      ZOQ_TRY(c.execute("INSERT INTO installations(binary_dir, sdk_root, is_default) VALUES (?, ?, ?)", bin.native(),
                        root, is_default));
      // The row id belongs to the connection, so it is read in the same call as the insert.
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id);
    return *id;
  }

  // Without an installation the column is NULL and the project has no association. ASSERT needs a
  // function returning void, and on failure it leaves only this helper, not the test.
  void add_project(const std::string& id, const fs::path& file, std::optional<std::int64_t> installation = {}) {
    auto done = app->pool.call([&](storage::Connection& c) {
      return c.execute("INSERT INTO projects(id, name, manifest_path, engine_version, installation_id) VALUES (?, 'Game', ?, '1.2.3', ?)", id,
                       file.native(), installation);
    });
    ASSERT_TRUE(done) << done.error().display();
  }

  // Pins the fixture's project to a build, which an open without an explicit installation then has
  // to use.
  void associate(std::int64_t installation) {
    auto done = app->pool.call([&](storage::Connection& c) {
      return c.execute("UPDATE projects SET installation_id=? WHERE id=?", installation, std::string(kId));
    });
    ASSERT_TRUE(done);
  }

  using Started = std::expected<engine::EngineProcess, ProjectError>;
  // The callback holds the promise by reference, so the promise must outlive it. It must also be
  // called just once, as a second set_value would throw.
  static ProjectLaunchDone into(std::promise<Started>& promise) {
    return [&promise](Started started) { promise.set_value(std::move(started)); };
  }
  // Blocking on the future keeps the local promise alive until the answer has arrived.
  Started awaited_open(std::optional<std::int64_t> installation, Tool tool, bool allow_unknown) {
    std::promise<Started> promise;
    start_project_open(*app, kId, installation, tool, allow_unknown, into(promise));
    return promise.get_future().get();
  }
  Started awaited_creation(std::int64_t installation) {
    std::promise<Started> promise;
    start_project_creation(*app, installation, into(promise));
    return promise.get_future().get();
  }

  // Empty until a launch has been stamped, which lets a test tell a refusal from a start.
  std::optional<std::int64_t> last_launched() { return storage::storage_get_project(app->pool, kId)->last_launched; }

  // Declared before app and so destroyed after it, which keeps the directories in place until the
  // application state is gone.
  testing::TempDir tmp;
  std::optional<ApplicationState> app;
  fs::path manifest;
};

TEST_F(OpenProject, RefusalsFollowTheRuleInOrderAndLeaveNoStamp) {
  const auto incompatible = add_build("old", {"zoqEditor.exe"}, "1.1.9");
  const auto unknown = add_build("unknown", {"zoqEditor.exe"}, "");
  const auto player_only = add_build("player", {"zoqPlayer.exe"}, "1.2.3");
  fs::remove_all(tmp / "gone");
  const auto vanished = add_build("gone", {"zoqEditor.exe"}, "1.2.3");
  // Removes the tree after registration, so the row stays while its directory is gone.
  fs::remove_all(tmp / "gone");
  struct Case {
    Tool tool;
    std::optional<std::int64_t> installation;
    bool allow_unknown;
    std::string text;
  };
  // Each row must give its own text even where several rules could apply: Inspector is refused as
  // a tool before any build is sought. Editor without an installation finds none, since old is
  // 1.1.9 against the project's 1.2.3, unknown has no version, player lacks the tool and gone has
  // no files. Consent to unknown versions does not lift the refusal of a known incompatible one.
  const std::vector<Case> cases = {
      {Tool::Inspector, std::nullopt, false, kProjectLaunchTools},
      {Tool::Editor, std::nullopt, false, kNoCompatibleInstallation},
      {Tool::Editor, 99, false, kInstallationNotRegistered},
      {Tool::Editor, vanished, false, kInstallationUnavailable},
      {Tool::Editor, player_only, false, kInstallationLacksTool},
      {Tool::Editor, incompatible, true, kIncompatibleSourceVersion},
      {Tool::Editor, unknown, false, kUnknownVersionNeedsConsent},
  };
  for (const Case& c : cases) {
    auto opened = awaited_open(c.installation, c.tool, c.allow_unknown);
    ASSERT_FALSE(opened) << c.text;
    EXPECT_EQ(opened.error().display(), c.text);
  }
  EXPECT_EQ(last_launched(), std::nullopt);

  // The same build as in the last refused case, with only the consent changed.
  auto started = awaited_open(unknown, Tool::Editor, true);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(started->installation_id, unknown);
}

TEST_F(OpenProject, AssociationIsHonouredAndTheStartIsStamped) {
  // The default build is compatible and has both tools, yet the open below must be refused: a
  // pinned build that lacks the tool is not replaced by another.
  const auto other = add_build("b", {"zoqEditor.exe", "zoqPlayer.exe"}, "1.4.0", true);
  const auto pinned = add_build("a", {"zoqPlayer.exe"}, "1.2.3");
  associate(pinned);
  auto refused = awaited_open(std::nullopt, Tool::Editor, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), kInstallationLacksTool);

  // Cut to whole seconds, so a start within the same second passes: at 100.9 this is 100, and a
  // stamp of 100 is not less.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  auto player = awaited_open(std::nullopt, Tool::Player, false);
  ASSERT_TRUE(player) << player.error().display();
  EXPECT_EQ(player->installation_id, pinned);
  EXPECT_EQ(player->tool, Tool::Player);
  // Read as soon as the answer arrives, so the stamp has to be stored before the callback is
  // called.
  const auto stamp = last_launched();
  ASSERT_TRUE(stamp);
  EXPECT_GE(*stamp, before);

  // An installation named by the caller takes precedence over the association.
  auto editor = awaited_open(other, Tool::Editor, false);
  ASSERT_TRUE(editor) << editor.error().display();
  EXPECT_EQ(editor->installation_id, other);
}

TEST_F(OpenProject, ChangedManifestIdAndCreationLaunches) {
  const auto build = add_build("b", {"zoqEditor.exe"}, "1.2.3");
  // Rewrites the manifest under another UUID while the row keeps kId. The build is compatible, so
  // the mismatch alone causes the refusal.
  testing::write_project_manifest(tmp / "Game", "44444444-4444-4444-8444-444444444444", "Game", "1,2,3");
  auto changed = awaited_open(std::nullopt, Tool::Editor, false);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().display(), "Manifest UUID changed");

  // Creation takes a build and no project, so the changed manifest does not affect it.
  auto created = awaited_creation(build);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(created->tool, Tool::Editor);
  EXPECT_EQ(created->state, "running");
  // Only one build is registered, so this id matches no row.
  EXPECT_FALSE(awaited_creation(build + 10));
}

}  // namespace
}  // namespace zoq::core::project
