/*
 * Exercises the connection pool under contention, timeouts, connection replacement, throwing jobs
 * and handles dropped inside jobs, and then how open_storage reports a file it cannot use. Most
 * pool tests occupy connections with jobs that block in hold until a Gate opens, so the test
 * decides when a connection becomes free. Counters and pool.status() tell when the wanted state is
 * reached, and the checks follow only then. The last test needs the sqlite3 program on the path.
 */
#include "zoq/storage/pool.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/log_capture.hpp"
#include "zoq/testing/temp_dir.hpp"

// Passed to posix_spawnp so that the sqlite3 shell inherits this process's environment.
extern char** environ;

namespace zoq::storage {
namespace {

using namespace std::chrono_literals;

// A gate the test opens to let blocked jobs finish.
struct Gate {
  std::promise<void> promise;
  // Declared after promise because members are initialized in order and this one takes its future
  // from it. It is shared so that several jobs can wait on one gate.
  std::shared_future<void> future = promise.get_future().share();
  // May be called once only: a second set_value on the same promise throws.
  void open() { promise.set_value(); }
};

// Takes the future by value, so each job waits on its own copy. The counter is a reference and
// must outlive the job.
std::expected<int, StorageError> hold(std::shared_future<void> gate, std::atomic<int>& running) {
  ++running;
  gate.wait();
  --running;
  return 1;
}

// Uses the default pool options, whose limit is four connections. The fifth job is posted only
// after all four holders are known to be running.
TEST(Pool, FiveJobsRunOnFourConnectionsAndTheFifthWaitsItsTurn) {
  testing::TempDir dir;
  Pool pool = open_storage(dir / "db").value();
  Gate gate;
  std::atomic<int> running{0};
  std::vector<std::future<std::expected<int, StorageError>>> held;
  for (int i = 0; i < 4; ++i) held.push_back(pool.run([&](Connection&) { return hold(gate.future, running); }));
  while (running.load() < 4) std::this_thread::yield();

  std::atomic<bool> fifth_started{false};
  auto fifth = pool.run([&](Connection& c) -> std::expected<std::int64_t, StorageError> {
    fifth_started = true;
    Statement s = ZOQ_TRY(c.prepare("SELECT count(*) FROM projects"));
    return s.fetch_scalar<std::int64_t>();
  });
  while (pool.status().waiting < 1) std::this_thread::yield();
  // Checked while the gate is still shut and the pool reports a waiter, so the fifth job cannot
  // have been given a connection yet.
  EXPECT_FALSE(fifth_started.load());
  EXPECT_EQ(pool.status().open, 4u);

  gate.open();
  EXPECT_EQ(fifth.get().value(), 0);
  for (auto& f : held) EXPECT_EQ(f.get().value(), 1);
  EXPECT_LE(pool.status().open, 4u);
}

TEST(Pool, AWaiterPastTheAcquireTimeoutFailsWithThePoolText) {
  testing::TempDir dir;
  Pool pool = open_storage(dir / "db", {.pool = {.max_connections = 1, .acquire_timeout = 200ms}}).value();
  Gate gate;
  std::atomic<int> running{0};
  auto holder = pool.run([&](Connection&) { return hold(gate.future, running); });
  auto waiter = pool.run([](Connection&) -> std::expected<int, StorageError> { return 2; });
  // The gate stays shut until this returns, so the waiter can only end by its 200 ms timeout.
  auto result = waiter.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "database operation failed: pool timed out while waiting for an open connection");
  gate.open();
  EXPECT_EQ(holder.get().value(), 1);
  // The pool serves again once the connection is free.
  EXPECT_EQ(pool.call([](Connection&) -> std::expected<int, StorageError> { return 3; }).value(), 3);
}

TEST(Pool, ASlowAcquisitionIsLoggedAsAWarning) {
  testing::TempDir dir;
  Pool pool = open_storage(dir / "db", {.pool = {.max_connections = 1, .slow_acquire = 50ms}}).value();
  // Starts after the pool is open, so waits during the migration are not among the captured
  // events.
  testing::LogCapture log;
  Gate gate;
  std::atomic<int> running{0};
  auto holder = pool.run([&](Connection&) { return hold(gate.future, running); });
  auto waiter = pool.run([](Connection&) -> std::expected<int, StorageError> { return 2; });
  // With the only connection held for about 100 ms, the waiter passes the 50 ms threshold but
  // still gets its turn.
  std::this_thread::sleep_for(100ms);
  gate.open();
  EXPECT_EQ(waiter.get().value(), 2);
  const auto warnings = log.with_message("slow connection acquisition");
  ASSERT_GE(warnings.size(), 1u);  // the waiter's; a loaded machine may slow the holder's too
  EXPECT_EQ(warnings.back().level, log::Level::Warn);
}

// SQLite sets foreign key enforcement per connection, and it is normally off in a new one. A pool
// that set it only on its first connections would accept the insert below.
TEST(Pool, ReplacedConnectionsStillEnforceForeignKeys) {
  testing::TempDir dir;
  Pool pool = open_storage(dir / "db", {.pool = {.idle_timeout = 20ms, .max_lifetime = 40ms}}).value();
  for (int round = 0; round < 3; ++round) {
    // The reaper closes the idle connection; a generous bound only guards a hang.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (pool.status().open != 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    // With no connection open, the next call has to make a new one, so each of the three rounds
    // tests a fresh connection.
    EXPECT_EQ(pool.status().open, 0u);
    auto inserted = pool.call([](Connection& c) {
      return c.execute("INSERT INTO projects (id, manifest_path, name, engine_version, installation_id) "
                       "VALUES ('p', '/m', 'n', '1.0.0', 999)");
    });
    ASSERT_FALSE(inserted);
    EXPECT_NE(inserted.error().display().find("FOREIGN KEY constraint failed"), std::string::npos);
  }
}

// An exception that left a thread's function would end the process. The second call shows that the
// pool still works after the error.
TEST(Pool, AnExceptionInsideAJobBecomesAStorageError) {
  testing::TempDir dir;
  Pool pool = open_storage(dir / "db").value();
  auto result = pool.call([](Connection&) -> std::expected<int, StorageError> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "database operation failed: database job failed: boom");
  EXPECT_EQ(pool.call([](Connection&) -> std::expected<int, StorageError> { return 1; }).value(), 1);
}

// The job holds a handle to the pool that runs it, so the last handle may be released on one of
// the pool's own threads. A teardown that waited there for that same thread would never finish.
TEST(Pool, DroppingTheLastHandleInsideAJobDoesNotDeadlock) {
  testing::TempDir dir;
  std::promise<void> done;
  {
    auto pool = std::make_shared<Pool>(open_storage(dir / "db").value());
    Pool copy = *pool;
    pool.reset();
    copy.post([keep = std::make_shared<Pool>(copy)](Connection&) -> std::expected<int, StorageError> { return 1; },
              [&](std::expected<int, StorageError>) { done.set_value(); });
  }
  // The bounded wait turns a completion that never comes into a failure instead of a hang.
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

// Here the job holding the handle never gets a connection, because the holder keeps the only one.
// Its handle must still be released when the job is given up after 50 ms.
TEST(Pool, DroppingTheLastHandleWithATimedOutJobDoesNotDeadlock) {
  testing::TempDir dir;
  std::promise<void> done;
  Gate gate;
  std::atomic<int> running{0};
  std::future<std::expected<int, StorageError>> holder;
  {
    Pool pool = open_storage(dir / "db", {.pool = {.max_connections = 1, .acquire_timeout = 50ms}}).value();
    holder = pool.run([&](Connection&) { return hold(gate.future, running); });
    pool.post([keep = std::make_shared<Pool>(pool)](Connection&) -> std::expected<int, StorageError> { return 1; },
              [&](std::expected<int, StorageError> r) {
                EXPECT_FALSE(r);
                done.set_value();
              });
  }
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  // Opened only after the completion was awaited, so that completion must come from the timeout
  // and not from a freed connection.
  gate.open();
  EXPECT_TRUE(holder.get());
}

TEST(StorageOpen, ADirectoryInPlaceOfTheFileIsADatabaseError) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "db");
  testing::LogCapture log;
  auto opened = open_storage(dir / "db");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is_database());
  EXPECT_TRUE(opened.error().display().starts_with("database operation failed: ")) << opened.error().display();
  // The error goes to the caller alone: neither a warning nor the completion event is logged.
  EXPECT_TRUE(log.events().empty());
}

// A sqlite3 shell in another process holds the file in exclusive locking
// mode (a WAL reader would not be blocked by a plain exclusive transaction).
TEST(StorageOpen, AFileLockedByAnotherProcessBeyondTheBusyTimeoutIsADatabaseError) {
  testing::TempDir dir;
  const std::string db = (dir / "db").string();
  // O_CLOEXEC keeps the pipe ends out of the child except for the two copies made by dup2. If the
  // shell inherited the write end of its own input, it would never see end of input and the wait
  // below would hang.
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::string program = "sqlite3";
  std::vector<char*> argv = {program.data(), const_cast<char*>(db.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  const std::string script =
      "PRAGMA locking_mode=EXCLUSIVE;\nCREATE TABLE t (x);\nBEGIN EXCLUSIVE;\nINSERT INTO t VALUES (1);\n"
      "SELECT 'locked';\n";
  ASSERT_EQ(::write(to_child[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
  std::string answer;
  char buffer[64];
  // A read may return only part of the output, so pieces are collected until the word appears. A
  // result of zero means the shell ended before it held the lock.
  while (answer.find("locked") == std::string::npos) {
    const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    answer.append(buffer, static_cast<std::size_t>(n));
  }

  ConnectionSettings settings = launcher_connection_settings(dir / "db");
  // Shortens the launcher's 5000 ms so that the open gives up quickly.
  settings.busy_timeout = 200ms;
  auto opened = open_storage(settings, {});
  ::close(to_child[1]);  // the shell ends at end of input
  // The shell is ended and collected before the assertions, since a failing ASSERT returns at once
  // and would leave it running.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(from_child[0]);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is_database());
  // Code 5 is SQLITE_BUSY.
  EXPECT_EQ(opened.error().display(), "database operation failed: error returned from database: (code: 5) database is locked");
}

}  // namespace
}  // namespace zoq::storage
