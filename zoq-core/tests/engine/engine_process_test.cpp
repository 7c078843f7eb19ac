#include "zoq/core/engine/engine_process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "zoq/core/engine/engine_lease.hpp"
#include "zoq/testing/child.hpp"
#include "zoq/testing/descriptor_exhaustion.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::engine {
namespace {

namespace fs = std::filesystem;

// An async runtime of one thread for the table's mutex and the watchers.
class Runtime {
 public:
  Runtime() : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
  ~Runtime() {
    work_.reset();
    context_.stop();
    thread_.join();
  }
  asio::any_io_executor executor() { return context_.get_executor(); }

  // Runs `f(Locked&)` under the table's mutex and returns its result. The
  // guard goes before the result is handed over, as the product's callers
  // do: the waiting test may free the table as soon as it has the result.
  template <class F>
  auto with_table(ProcessTable& table, F f) {
    using R = decltype(f(std::declval<ProcessTable::Locked&>()));
    std::promise<R> promise;
    auto future = promise.get_future();
    table.async_lock(executor(), [&](ProcessTable::Locked locked) {
      R result = f(locked);
      { const ProcessTable::Locked released = std::move(locked); }
      promise.set_value(std::move(result));
    });
    return future.get();
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

EngineProcess entry(int n, const char* state) {
  return EngineProcess{fmt::format("{:08}-0000-4000-8000-000000000000", n), 1, Tool::Editor, 100u + n, state,
                       std::nullopt, fmt::format("/logs/process-{}.log", n), std::nullopt};
}

void fill(Runtime& rt, ProcessTable& table, int finished, int running) {
  rt.with_table(table, [&](ProcessTable::Locked& t) {
    for (int i = 0; i < finished; ++i) t.insert(entry(i, i % 2 ? "exited" : "failed"));
    for (int i = 0; i < running; ++i) t.insert(entry(1000 + i, "running"));
    return 0;
  });
}

TEST(ProcessTable, ThirtyTwoRunningRefuseAdmissionWhateverHasFinished) {
  Runtime rt;
  ProcessTable table;
  fill(rt, table, 5, 32);
  const auto refused = rt.with_table(table, [](ProcessTable::Locked& t) { return t.admit(); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Process limit reached");
  EXPECT_EQ(rt.with_table(table, [](ProcessTable::Locked& t) { return t.size(); }), 37u);  // unchanged

  rt.with_table(table, [](ProcessTable::Locked& t) {
    t.find(entry(1000, "").id)->state = "exited";
    return 0;
  });
  EXPECT_TRUE(rt.with_table(table, [](ProcessTable::Locked& t) { return t.admit(); }));
}

TEST(ProcessTable, PrunesFinishedEntriesOnlyFrom128Entries) {
  struct Case {
    int finished;
    int running;
    std::size_t after_admit;
  };
  for (const Case c : {Case{126, 1, 127}, Case{127, 1, 1}, Case{100, 31, 31}, Case{0, 31, 31}}) {
    SCOPED_TRACE(fmt::format("{} finished, {} running", c.finished, c.running));
    Runtime rt;
    ProcessTable table;
    fill(rt, table, c.finished, c.running);
    const auto size = rt.with_table(table, [](ProcessTable::Locked& t) {
      EXPECT_TRUE(t.admit());
      const std::size_t n = t.size();
      t.insert(entry(5000, "running"));
      return n;
    });
    EXPECT_EQ(size, c.after_admit);
  }
}

TEST(ProcessTable, SnapshotIsInIdOrderAndJsonKeepsItsKeyOrder) {
  Runtime rt;
  ProcessTable table;
  rt.with_table(table, [](ProcessTable::Locked& t) {
    for (int n : {3, 1, 2}) t.insert(entry(n, "running"));
    return 0;
  });
  const auto snapshot = rt.with_table(table, [](ProcessTable::Locked& t) { return t.snapshot(); });
  ASSERT_EQ(snapshot.size(), 3u);
  EXPECT_LT(snapshot[0].id, snapshot[1].id);
  EXPECT_LT(snapshot[1].id, snapshot[2].id);

  EngineProcess p{"a", 7, Tool::Fileserve, std::nullopt, "failed", -2, "/l/process-a.log", "boom"};
  EXPECT_EQ(nlohmann::ordered_json(p).dump(),
            R"({"id":"a","installation_id":7,"tool":"fileserve","pid":null,"state":"failed","exit_code":-2,)"
            R"("log":"/l/process-a.log","error":"boom"})");
}

TEST(ProcessTable, WaitersAreServedInArrivalOrder) {
  Runtime rt;
  ProcessTable table;
  std::promise<void> release;
  std::vector<int> order;
  std::promise<void> done;
  // The first holder keeps the table until released; the others queue behind
  // it. Its thread is joined before the runtime ends, which its unlock posts to.
  std::thread holder;
  table.async_lock(rt.executor(), [&, f = release.get_future().share()](ProcessTable::Locked locked) mutable {
    holder = std::thread([locked = std::move(locked), f]() mutable { f.wait(); });
  });
  for (int i = 0; i < 5; ++i) {
    table.async_lock(rt.executor(), [&, i](ProcessTable::Locked) {
      order.push_back(i);
      if (i == 4) done.set_value();
    });
  }
  release.set_value();
  done.get_future().wait();
  holder.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A watched tool: a shell child that ends when its standard input closes, with
// the script's exit; the table holds its "running" entry and the watcher its lease.
struct WatchedTool {
  testing::SpawnedChild child;
  std::string id;
};

WatchedTool start_tool(Runtime& rt, const std::shared_ptr<ProcessTable>& table, const fs::path& data, int n,
                       const std::string& script) {
  auto lease = acquire_engine_lease(data, 7, LeaseMode::Shared);
  EXPECT_TRUE(lease);
  WatchedTool tool{testing::spawn_child({"/bin/sh", "-c", "read x; " + script}, {}, true), entry(n, "running").id};
  ChildProcess child = ChildProcess::adopt(tool.child.pid);
  rt.with_table(*table, [&](ProcessTable::Locked& t) {
    EXPECT_TRUE(t.admit());
    EngineProcess p = entry(n, "running");
    p.pid = static_cast<std::uint32_t>(tool.child.pid);
    t.insert(p);
    return 0;
  });
  watch_engine_process(rt.executor(), std::move(child), table, tool.id, std::move(*lease));
  return tool;
}

// Polls the table until the entry is no longer running (bounded, not timed).
EngineProcess wait_recorded(Runtime& rt, ProcessTable& table, const std::string& id) {
  for (int i = 0; i < 4000; ++i) {
    auto p = rt.with_table(table, [&](ProcessTable::Locked& t) { return *t.find(id); });
    if (p.state != "running") return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "never recorded";
  return {};
}

TEST(WatchEngineProcess, RecordsTheEndAndOnlyThenReleasesTheLease) {
  testing::TempDir tmp;
  Runtime rt;
  auto table = std::make_shared<ProcessTable>();
  struct Case {
    std::string script;
    std::string state;
    int exit_code;
  };
  const Case cases[] = {{"exit 0", "exited", 0}, {"exit 1", "failed", 1}, {"kill -9 $$", "failed", 137}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    WatchedTool a = start_tool(rt, table, tmp.path(), ++n, c.script);
    WatchedTool b = start_tool(rt, table, tmp.path(), ++n, "exit 0");
    // Two tools of one installation share its lease; removal is refused.
    EXPECT_FALSE(acquire_engine_lease(tmp.path(), 7, LeaseMode::Exclusive));

    ::close(a.child.stdin_fd);
    const EngineProcess ended = wait_recorded(rt, *table, a.id);
    EXPECT_EQ(ended.state, c.state);
    EXPECT_EQ(ended.exit_code, c.exit_code);
    EXPECT_EQ(ended.error, std::nullopt);
    EXPECT_FALSE(acquire_engine_lease(tmp.path(), 7, LeaseMode::Exclusive));  // b still runs

    ::close(b.child.stdin_fd);
    wait_recorded(rt, *table, b.id);
    // The watcher closes the lease right after recording; give it its moment.
    bool free = false;
    for (int i = 0; i < 4000 && !free; ++i) {
      free = acquire_engine_lease(tmp.path(), 7, LeaseMode::Exclusive).has_value();
      if (!free) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(free);
  }
}

// A tool that ends while the table is held, after every other holder of the
// table has let go: the watcher's wait for the lock keeps the table alive,
// and records the end once the lock is handed on.
TEST(WatchEngineProcess, AWatchWaitingForTheLockKeepsTheTableAlive) {
  testing::TempDir tmp;
  Runtime rt;
  auto table = std::make_shared<ProcessTable>();
  const std::weak_ptr<ProcessTable> weak = table;
  WatchedTool tool = start_tool(rt, table, tmp.path(), 1, "exit 0");

  std::promise<ProcessTable::Locked> holder;
  table->async_lock(rt.executor(), [&](ProcessTable::Locked locked) { holder.set_value(std::move(locked)); });
  ProcessTable::Locked held = holder.get_future().get();
  table.reset();

  ::close(tool.child.stdin_fd);
  // Reaped means the watcher's completion is running on the runtime's one
  // thread; a step posted after it runs once that completion has returned.
  const fs::path proc = fmt::format("/proc/{}", tool.child.pid);
  for (int i = 0; i < 4000 && fs::exists(proc); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(fs::exists(proc));
  std::promise<void> drained;
  asio::post(rt.executor(), [&] { drained.set_value(); });
  drained.get_future().wait();

  const bool alive = !weak.expired();
  EXPECT_TRUE(alive) << "the table went while its lock was still held and awaited";
  if (!alive) {
    (void)new ProcessTable::Locked(std::move(held));  // its mutex is gone: never release it
    return;
  }
  { ProcessTable::Locked released = std::move(held); }
  bool free = false;
  for (int i = 0; i < 4000 && !free; ++i) {
    free = weak.expired() && acquire_engine_lease(tmp.path(), 7, LeaseMode::Exclusive).has_value();
    if (!free) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(free) << "the watcher never recorded the end and let the table and the lease go";
}

// Descriptors running out as a tool starts (its pidfd, or the watcher's copy
// of it) never end its watch early: the entry stays running and the lease
// held until the tool has ended.
TEST(WatchEngineProcess, WithoutDescriptorsTheLeaseIsStillHeldUntilTheEnd) {
  if (testing::kDescriptorExhaustionSkipped) GTEST_SKIP() << testing::kDescriptorExhaustionSkipped;
  testing::TempDir tmp;
  Runtime rt;
  auto table = std::make_shared<ProcessTable>();
  int n = 0;
  for (const bool pidfd : {false, true}) {
    SCOPED_TRACE(pidfd ? "pidfd, no copy" : "no pidfd");
    auto lease = acquire_engine_lease(tmp.path(), 7, LeaseMode::Shared);
    ASSERT_TRUE(lease);
    const testing::SpawnedChild tool = testing::spawn_child({"/bin/sh", "-c", "read x; exit 0"}, {}, true);
    const std::string id = entry(++n, "running").id;
    rt.with_table(*table, [&](ProcessTable::Locked& t) {
      EngineProcess p = entry(n, "running");
      p.pid = static_cast<std::uint32_t>(tool.pid);
      t.insert(p);
      return 0;
    });
    std::optional<ChildProcess> child;
    if (pidfd) child = ChildProcess::adopt(tool.pid);
    {
      testing::DescriptorsExhausted exhausted;
      if (!pidfd) child = ChildProcess::adopt(tool.pid);
      watch_engine_process(rt.executor(), std::move(*child), table, id, std::move(*lease));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rt.with_table(*table, [&](ProcessTable::Locked& t) { return t.find(id)->state; }), "running");
    EXPECT_FALSE(acquire_engine_lease(tmp.path(), 7, LeaseMode::Exclusive));

    ::close(tool.stdin_fd);
    const EngineProcess ended = wait_recorded(rt, *table, id);
    EXPECT_EQ(ended.state, "exited");
    EXPECT_EQ(ended.error, std::nullopt);
    bool free = false;
    for (int i = 0; i < 4000 && !free; ++i) {
      free = acquire_engine_lease(tmp.path(), 7, LeaseMode::Exclusive).has_value();
      if (!free) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(free);
  }
}

}  // namespace
}  // namespace zoq::core::engine
