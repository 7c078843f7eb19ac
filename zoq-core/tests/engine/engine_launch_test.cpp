/*
 * Starts small shell scripts in place of the engine tools and checks what the launcher passes to
 * them, records about them and locks while they run. The fixture gives each test a binary
 * directory, a database with one installation, a data directory for logs and locks, and a project.
 * Some tests stop at preparation, which yields the argument vector and the log file; others
 * launch, poll the process table until the tool has ended and then read its log. Files named
 * `hold` and `code` beside the scripts control when a tool ends and with which code. Several tests
 * also compete for the installation's lease and the transactions lock, which launching needs.
 */
#include "zoq/core/engine/engine_launch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "zoq/base/blocking_pool.hpp"
#include "zoq/core/engine/engine_lease.hpp"
#include "zoq/core/lock_files.hpp"
#include "zoq/core/project/explicit_environment.hpp"
#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/background_work.hpp"
#include "zoq/testing/child.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/local_plugin_root.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/store_plugin_project.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kProjectId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The Linux text for error 11, which a lock attempt that does not wait gets when someone else
// holds the lock.
constexpr const char* kHeldText = "Resource temporarily unavailable (os error 11)";

// Each tool writes its argument vector, working directory, PATH and what it
// reads on standard input, then waits while `hold` exists and exits with the
// code in `code` (0 when missing).
constexpr std::string_view kReportingTool =
    "for a in \"$@\"; do echo \"arg=$a\"; done\n"
    "echo \"cwd=$(pwd)\"\n"
    "echo \"path=$PATH\"\n"
    "echo \"stdin=$(cat)\"\n"
    "echo \"to-stderr\" >&2\n"
    "d=$(dirname \"$0\")\n"
    "while [ -e \"$d/hold\" ]; do sleep 0.02; done\n"
    "[ -f \"$d/code\" ] && exit $(cat \"$d/code\")\n"
    "exit 0\n";

// Returns what follows the prefix on each matching line, in order: "arg=-project\narg=/g\n" with
// "arg=" gives "-project" and "/g". A line equal to the prefix gives an empty string, so a present
// but empty value differs from a missing line.
std::vector<std::string> lines_with(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // On a last line without a newline `end` is npos; the length is then too large and substr cuts
    // it to the rest of the text.
    const std::string line = text.substr(start, end - start);
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// A fresh set of directories, database and launcher for each test. The tests share the
// process-wide blocking pool, which is why the end of a test waits for it.
class Launch : public ::testing::Test {
 protected:
  // A launch or listing answers before its last step on the blocking pool has
  // let the database go.
  void TearDown() override { EXPECT_TRUE(testing::wait_for_background_work()); }
  void SetUp() override {
    // Resolved first, because the scripts report their directory through pwd and the tests compare
    // that text exactly.
    bin = fs::canonical(tmp.path()) / "build" / "bin";
    testing::write_engine_build(bin, {"zoqEditor.exe", "zoqPlayer.exe", "zoqInspector.exe", "zoqMCP.exe",
                                      "zoqFileserve.exe"},
                                kReportingTool);
    fs::create_directories(data / "logs");
    auto opened = storage::open_storage(tmp / "launcher.sqlite3");
    ASSERT_TRUE(opened) << opened.error().display();
    // The launcher works on the same storage the installation row is written to just below, so it
    // can look the row up by id.
    launcher.emplace(new_engine_launcher(*opened, data / "logs", data));
    // Inserts the row directly, without any registration step, and keeps the id the database
    // assigned.
    auto id = opened->call([&](storage::Connection& c) -> std::expected<std::int64_t, storage::StorageError> {
      ZOQ_TRY(c.execute("INSERT INTO installations(binary_dir, is_default) VALUES (?, 0)", bin.native()));
      return c.last_insert_rowid();
    });
    // A fatal failure in SetUp keeps the test body from running with an installation id that was
    // never set.
    ASSERT_TRUE(id);
    installation = *id;
    project_dir = fs::canonical(tmp.path()) / "Game";
    manifest = testing::write_project_manifest(project_dir, kProjectId, "Game");
  }

  // Turns the asynchronous snapshot into a plain call. The promise can be captured by reference
  // because get() does not return before the callback has delivered the list.
  std::vector<EngineProcess> processes() {
    std::promise<std::vector<EngineProcess>> p;
    launcher->snapshot(BlockingPool::shared().executor(),
                       [&](std::vector<EngineProcess> v) { p.set_value(std::move(v)); });
    return p.get_future().get();
  }

  // Polls up to 1000 times with 10 ms between the tries, so it gives up after ten seconds at the
  // earliest. It returns a value and so cannot use a fatal assertion: after a timeout the caller
  // gets an empty process and its own checks fail as well.
  EngineProcess wait_until_ended(const std::string& id) {
    for (int i = 0; i < 1000; ++i) {
      for (const auto& p : processes())
        if (p.id == id && p.state != "running") return p;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "tool never ended";
    return {};
  }

  std::size_t log_count() {
    std::size_t n = 0;
    // Adds a bool, one for each matching name, so other files in the directory do not count.
    for (const auto& e : fs::directory_iterator(data / "logs")) n += e.path().filename().string().starts_with("process-");
    return n;
  }

  // Declared first because `data` is initialized from it. It is also destroyed last, after the
  // launcher that uses files inside it.
  testing::TempDir tmp;
  fs::path data = tmp / "data";
  fs::path bin;
  fs::path project_dir;
  fs::path manifest;
  std::int64_t installation = 0;
  // Optional because it needs the opened database, which exists only once SetUp has run.
  std::optional<EngineLauncher> launcher;
};

// Covers preparation alone; nothing is started. The Editor is given the manifest and the Player
// the project directory, whichever of the two the caller named, and the other tools refuse a
// project.
TEST_F(Launch, ArgumentVectorsFollowTheToolAndProjectTable) {
  struct Case {
    Tool tool;
    bool with_project;
    bool pass_file;
    bool create;
    std::vector<std::string> arguments;  // "<manifest>", "<dir>" stand for the project paths
    // Empty when preparation has to succeed.
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {Tool::Editor, false, false, false, {}, ""},
      {Tool::Editor, false, false, true, {"-createProject"}, ""},
      {Tool::Inspector, false, false, false, {}, ""},
      {Tool::Fileserve, false, false, true, {"-createProject"}, ""},
      {Tool::Mcp, false, false, false, {"-gui"}, ""},
      {Tool::Mcp, false, false, true, {"-createProject", "-gui"}, ""},
      {Tool::Editor, true, false, false, {"-project", "<manifest>"}, ""},
      {Tool::Editor, true, true, false, {"-project", "<manifest>"}, ""},
      {Tool::Editor, true, false, true, {"-project", "<manifest>", "-createProject"}, ""},
      {Tool::Player, true, false, false, {"-project", "<dir>"}, ""},
      {Tool::Player, true, true, false, {"-project", "<dir>"}, ""},
      {Tool::Player, false, false, false, {}, kPlayerNeedsProject},
      {Tool::Mcp, true, false, false, {}, kProjectOnlyEditorPlayer},
      {Tool::Inspector, true, false, false, {}, kProjectOnlyEditorPlayer},
      {Tool::Fileserve, true, false, false, {}, kProjectOnlyEditorPlayer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(tool_word(c.tool)) + (c.with_project ? " on a project" : ""));
    std::optional<fs::path> project;
    // Both forms of naming the project lead to the same arguments, which the paired rows above
    // show for Editor and Player.
    if (c.with_project) project = c.pass_file ? manifest : project_dir;
    auto prepared = prepare_engine_launch(bin, data, data / "logs", project, c.create, c.tool);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error().display(), c.refusal);
      continue;
    }
    ASSERT_TRUE(prepared) << prepared.error().display();
    std::vector<std::string> expected;
    for (const auto& a : c.arguments)
      expected.push_back(a == "<manifest>" ? manifest.native() : a == "<dir>" ? project_dir.native() : a);
    EXPECT_EQ(prepared->arguments, expected);
    EXPECT_EQ(prepared->binary_dir, bin);
    EXPECT_EQ(prepared->executable, bin / tool_executable_name(c.tool));
    EXPECT_EQ(prepared->log_path, data / "logs" / ("process-" + prepared->process_id + ".log"));
    // The log file exists as soon as preparation succeeds, before any process does. That is why
    // later tests can use the number of logs to tell how far a launch got.
    EXPECT_TRUE(fs::is_regular_file(prepared->log_path));
  }
}

// Goes through the refusals one by one and counts logs at the end: creating the log has to stay
// behind all of these checks, or each refusal would leave an empty file.
TEST_F(Launch, PreparationRefusesMissingPiecesAndCreatesNoLog) {
  fs::remove(bin / "zoqInspector.exe");
  fs::create_directories(tmp / "empty");
  testing::write_file(tmp / "Other" / "project.txt", "x");
  struct Case {
    fs::path binary_dir;
    Tool tool;
    std::optional<fs::path> project;
    std::string text;
  };
  const std::vector<Case> cases = {
      {bin, Tool::Inspector, std::nullopt, kExecutableMissing},
      {tmp / "gone", Tool::Editor, std::nullopt, "No such file or directory (os error 2)"},
      {bin, Tool::Editor, tmp / "missing-project", "No such file or directory (os error 2)"},
      {bin, Tool::Editor, tmp / "empty", kExpectedManifest},
      {bin, Tool::Editor, tmp / "Other" / "project.txt", kExpectedManifest},
  };
  for (const Case& c : cases) {
    auto prepared = prepare_engine_launch(c.binary_dir, data, data / "logs", c.project, false, c.tool);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().display(), c.text);
  }
  // A manifest that is present but unreadable as one is an Invalid error, not an IoError. Only the
  // variant is checked, so the wording may change.
  testing::write_file(project_dir / "zoqProject", "not a manifest");
  auto prepared = prepare_engine_launch(bin, data, data / "logs", project_dir, false, Tool::Editor);
  ASSERT_FALSE(prepared);
  EXPECT_TRUE(std::holds_alternative<InvalidText>(prepared.error().value()));
  EXPECT_EQ(log_count(), 0u);
}

TEST_F(Launch, ChildGetsItsArgumentsWorkingDirectorySearchPathNullInputAndOneLog) {
  // A fixed environment makes the expected PATH independent of the machine that runs the test.
  const MapEnvironment environment{{"PATH", "/usr/bin:/bin"}};
  auto started = launch_engine_tool(*launcher, installation, Tool::Editor, project_dir, false, environment);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(started->state, "running");
  EXPECT_EQ(started->installation_id, installation);
  EXPECT_TRUE(started->pid.has_value());
  // The log is read only after the end, since the script is still writing to it while it runs.
  const EngineProcess ended = wait_until_ended(started->id);
  EXPECT_EQ(ended.state, "exited");
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(ended.log, (data / "logs" / ("process-" + started->id + ".log")).native());

  const std::string log = testing::read_file(ended.log);
  EXPECT_EQ(lines_with(log, "arg="), (std::vector<std::string>{"-project", manifest.native()}));
  EXPECT_EQ(lines_with(log, "cwd="), std::vector<std::string>{bin.native()});
  // The binary directory comes first, so the tool finds programs next to itself before those of
  // the system.
  EXPECT_EQ(lines_with(log, "path="), std::vector<std::string>{bin.native() + ":/usr/bin:/bin"});
  // One empty entry means that the script's cat reached end of input at once. With an inherited
  // terminal it would wait, and the tool would not end.
  EXPECT_EQ(lines_with(log, "stdin="), std::vector<std::string>{""});
  // Error output lands in the same file as standard output.
  EXPECT_EQ(lines_with(log, "to-stderr"), std::vector<std::string>{""});
}

TEST_F(Launch, ExitCodeDecidesTheRecordedState) {
  // The script reads this file and exits with its content, here 1.
  testing::write_file(bin / "code", "1");
  auto started = launch_engine_tool(*launcher, installation, Tool::Inspector, std::nullopt, false);
  ASSERT_TRUE(started) << started.error().display();
  const EngineProcess ended = wait_until_ended(started->id);
  EXPECT_EQ(ended.state, "failed");
  EXPECT_EQ(ended.exit_code, 1);
  // A nonzero exit is told by state and code; `error` stays empty, as the launcher itself had no
  // trouble running the tool.
  EXPECT_EQ(ended.error, std::nullopt);
}

TEST_F(Launch, LeaseLastsAsLongAsTheToolAndNoLockReachesIt) {
  // Has to exist before the launches, or a tool could end and give up its lease before the lock is
  // tried.
  testing::write_file(bin / "hold", "");
  auto first = launch_engine_tool(*launcher, installation, Tool::Editor, std::nullopt, false);
  // The second launch succeeds while the first tool runs, so tools share the lease among
  // themselves and shut out just an exclusive holder.
  auto second = launch_engine_tool(*launcher, installation, Tool::Inspector, std::nullopt, false);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second) << second.error().display();
  auto exclusive = acquire_engine_lease(data, installation, LeaseMode::Exclusive);
  ASSERT_FALSE(exclusive);
  EXPECT_EQ(exclusive.error().display(), kHeldText);
  // The running tools hold no copy of the transactions lock.
  EXPECT_TRUE(open_installation_transaction_lock(data));

  fs::remove(bin / "hold");
  // Both have to end: the lease stays taken as long as either tool runs.
  wait_until_ended(first->id);
  wait_until_ended(second->id);
  EXPECT_TRUE(acquire_engine_lease(data, installation, LeaseMode::Exclusive));
}

// Kept by a launch's `done`: when it ends, whether the installation's lease
// could be taken exclusively then.
struct LeaseFreeAtEnd {
  fs::path data;
  std::int64_t installation = 0;
  std::shared_ptr<std::optional<bool>> free;  // null once moved from
  LeaseFreeAtEnd(fs::path data_dir, std::int64_t id, std::shared_ptr<std::optional<bool>> into)
      : data(std::move(data_dir)), installation(id), free(std::move(into)) {}
  // Moving leaves the source's pointer null, so only the object that ends up inside `done`
  // reports. A copy, or a source that kept its pointer, would overwrite the answer each time one
  // was destroyed.
  LeaseFreeAtEnd(LeaseFreeAtEnd&&) noexcept = default;
  ~LeaseFreeAtEnd() {
    // The lease taken here is a temporary and is released at the end of the statement, so the
    // probe does not keep it from others.
    if (free) *free = acquire_engine_lease(data, installation, LeaseMode::Exclusive).has_value();
  }
};

// A run that waits for the process table as the pool stops at the process's
// end is dropped unfinished: its caller hears of it as `done` ends, and by
// then the run has let the lease go, as finish does. In a process of its own,
// since the shared pool stays stopped there.
TEST_F(Launch, ARunDroppedUnfinishedFreesTheLeaseBeforeItsCallerHears) {
  // The exit code: 0 when heard with the lease free; 6 when heard while the
  // run still held it; 2 to 5 when the run did not wait or end as set up.
  const auto drop_a_waiting_run = [&] {
    std::promise<ProcessTable::Locked> granted;
    launcher->processes().async_lock(BlockingPool::shared().executor(),
                                     [&](ProcessTable::Locked table) { granted.set_value(std::move(table)); });
    // Holds the process table so that the run has to queue for it. The optional lets the lock go
    // at a chosen point instead of at the end of the scope.
    std::optional<ProcessTable::Locked> held(granted.get_future().get());
    auto free_at_end = std::make_shared<std::optional<bool>>();
    // The callback ignores its result. What matters is the object it captures, whose destructor
    // runs when the callback is dropped, called or not.
    start_engine_tool(*launcher, installation, Tool::Editor, std::nullopt, false, Environment::process(),
                      [end = LeaseFreeAtEnd(data, installation, free_at_end)](auto) {});
    // Prepared, the run now waits for the table.
    if (!BlockingPool::shared().wait_idle(std::chrono::steady_clock::now() + 60s)) return 2;
    // Getting the lease exclusively would mean that the run does not hold it, so there would be
    // nothing to observe.
    if (acquire_engine_lease(data, installation, LeaseMode::Exclusive)) return 3;
    // A value here means that `done` is already gone, so the run ended before the table was
    // released.
    if (free_at_end->has_value()) return 4;
    // The order matters: with the pool still running, releasing the table would let the run go on
    // and start the tool.
    BlockingPool::shared().stop();
    held.reset();  // the table goes to the run, whose grant the stopped pool drops
    // Read without waiting, so the drop has to be complete by the time the table has been
    // released.
    if (!free_at_end->has_value()) return 5;
    return **free_at_end ? 0 : 6;
  };
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // In this style the child executes the test program anew and runs this test from its start, with
  // its own fixture and pool, instead of forking a process that already has threads. The flag is
  // global, so the former value is put back below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int code = drop_a_waiting_run();
        std::error_code ignored;
        fs::remove_all(tmp.path(), ignored);  // the child leaves without the fixture's end
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// Each refusal comes before the log is made and before an entry is added, and gives back whatever
// locks the launch had taken up to then.
TEST_F(Launch, HeldLocksAndUnknownInstallationsRefuseBeforeAnyLog) {
  {
    // Takes the lease the way a removal of the installation would. The block ends its hold before
    // the next one tries the other lock.
    testing::LockHolder removal(engine_lease_path(data, installation), true);
    auto refused = launch_engine_tool(*launcher, installation, Tool::Editor, std::nullopt, false);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(std::holds_alternative<IoError>(refused.error().value()));
    EXPECT_EQ(refused.error().display(), kHeldText);
  }
  {
    testing::LockHolder transactions(data / kInstallationTransactionsLock, true);
    auto refused = launch_engine_tool(*launcher, installation, Tool::Editor, std::nullopt, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), kHeldText);
  }
  // The database has a single row, so this id is not in it. The error comes from storage, not from
  // the locks.
  auto unknown = launch_engine_tool(*launcher, installation + 40, Tool::Editor, std::nullopt, false);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(std::holds_alternative<storage::StorageError>(unknown.error().value()));
  EXPECT_EQ(log_count(), 0u);
  // Refused launches must not be listed either, not even as failed.
  EXPECT_TRUE(processes().empty());
  // Every lock is free again after the refusals.
  EXPECT_TRUE(acquire_engine_lease(data, installation, LeaseMode::Exclusive));
}

// Fills the table with tools kept alive by `hold`, then tries one more. The limit counts running
// tools: entries of ended ones do not stand in the way of the last launch.
TEST_F(Launch, ThirtyThirdRunningToolIsRefusedUntilOneEnds) {
  testing::write_file(bin / "hold", "");
  std::vector<EngineProcess> running;
  for (std::size_t i = 0; i < kMaxRunningProcesses; ++i) {
    auto started = launch_engine_tool(*launcher, installation, Tool::Inspector, std::nullopt, false);
    ASSERT_TRUE(started) << i << ": " << started.error().display();
    running.push_back(*started);
  }
  // Taken as a base, because each successful launch has already made a log.
  const std::size_t logs_before = log_count();
  // Preparation succeeds here and the limit is checked afterwards, unlike the refusals in the test
  // above, which leave no log.
  auto refused = launch_engine_tool(*launcher, installation, Tool::Inspector, std::nullopt, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), kProcessLimitReached);
  // The refused launch leaves its empty log behind and no entry.
  EXPECT_EQ(log_count(), logs_before + 1);
  EXPECT_EQ(processes().size(), kMaxRunningProcesses);

  fs::remove(bin / "hold");
  // Waits for the recorded end and not for the file's removal: a tool occupies its place until the
  // table shows it as ended.
  for (const auto& p : running) wait_until_ended(p.id);
  auto admitted = launch_engine_tool(*launcher, installation, Tool::Inspector, std::nullopt, false);
  ASSERT_TRUE(admitted) << admitted.error().display();
  wait_until_ended(admitted->id);
}

TEST_F(Launch, SearchPathJoinsTheLauncherEntriesAfterTheBinaryDirectory) {
  // Without a launcher PATH there is no trailing colon, which a shell would read as the current
  // directory.
  EXPECT_EQ(*child_search_path("/b", std::nullopt), "/b");
  // The launcher's value is appended unchanged, its empty entry included.
  EXPECT_EQ(*child_search_path("/b", "/x::/y"), "/b:/x::/y");
  // PATH has no way to quote a colon, so such a directory would turn into two entries and is
  // refused.
  auto refused = child_search_path("/b:c", "/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "path segment contains separator `:`");
}

TEST_F(Launch, ExecutableWithoutExecBitPassesPreparationAndFailsToStart) {
  // Preparation looks for the file and not for its permission, so this passes it and fails when
  // the system tries to execute it.
  fs::permissions(bin / "zoqInspector.exe", fs::perms::owner_read | fs::perms::owner_write);
  auto refused = launch_engine_tool(*launcher, installation, Tool::Inspector, std::nullopt, false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<IoError>(refused.error().value()));
  // The log was made during preparation and stays, although no process ever wrote to it.
  EXPECT_EQ(log_count(), 1u);
  EXPECT_TRUE(processes().empty());
}

// Runs the same launch twice, before and after the local plugin environment is prepared. Launching
// does not prepare it on its own: it refuses without leaving a log, and later passes the prepared
// index to the tool.
TEST_F(Launch, ProjectWithAnExplicitEnvironmentGetsItsIndexOnlyOncePrepared) {
  const fs::path plugins = fs::canonical(tmp.path()) / "plugins";
  const auto roots = std::vector{testing::write_local_plugin_root(plugins / "terrain", "org.zoq.terrain"),
                                 testing::write_local_plugin_root(plugins / "noise", "org.zoq.noise")};
  testing::write_plugin_project(project_dir, kProjectId, "Req.json", roots);
  testing::write_build_directory(bin, testing::valid_build_manifest());
  testing::write_environment_index(plugins / "index.json", {"terrain", "noise"});

  auto refused = launch_engine_tool(*launcher, installation, Tool::Editor, project_dir, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "invalid distribution metadata: prepare the exact local plugin environment before launch");
  EXPECT_EQ(log_count(), 0u);

  // Writes the index that the launch below looks for, from the same manifest, binary directory and
  // data directory.
  const auto prepared = core::project::prepare_explicit_environment_task(
      {manifest, kProjectId, bin, data, plugins / "index.json", std::nullopt, true});
  ASSERT_TRUE(prepared) << prepared.error().display();
  auto started = launch_engine_tool(*launcher, installation, Tool::Editor, project_dir, false);
  ASSERT_TRUE(started) << started.error().display();
  const EngineProcess ended = wait_until_ended(started->id);
  EXPECT_EQ(ended.state, "exited");
  const auto arguments = lines_with(testing::read_file(ended.log), "arg=");
  // Fatal, since arguments[1] is read below.
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments, (std::vector<std::string>{"-plugin-environment", prepared->index->native(), "-project",
                                                 manifest.native()}));
  // The second argument is the index path. The file has to name the directory of the second
  // plugin, so the tool gets the real local location.
  EXPECT_NE(testing::read_file(arguments[1]).find(roots[1].directory.native()), std::string::npos);
}

// For packages from the store the index is already in place, so the first launch succeeds. The
// Player shows that the plugin arguments come before its usual project directory.
TEST_F(Launch, ProjectWhoseLockNamesStorePackagesGetsItsPreparedIndex) {
  const auto prepared = testing::write_store_plugin_project(project_dir, kProjectId, data, {"org.zoq.terrain"});
  testing::write_build_directory(bin, testing::valid_build_manifest());
  auto started = launch_engine_tool(*launcher, installation, Tool::Player, project_dir, false);
  ASSERT_TRUE(started) << started.error().display();
  const EngineProcess ended = wait_until_ended(started->id);
  EXPECT_EQ(lines_with(testing::read_file(ended.log), "arg="),
            (std::vector<std::string>{"-plugin-environment", prepared.index.native(), "-project", project_dir.native()}));
  EXPECT_NE(testing::read_file(prepared.index).find(prepared.objects[0].native()), std::string::npos);

  // The index is still there but the package it points to is not. An index prepared earlier is not
  // enough: the launch looks at the store again and refuses.
  fs::remove_all(prepared.objects[0]);
  auto refused = launch_engine_tool(*launcher, installation, Tool::Player, project_dir, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "invalid distribution metadata: package terrain-linux is not present in the verified store");
}

}  // namespace
}  // namespace zoq::core::engine
