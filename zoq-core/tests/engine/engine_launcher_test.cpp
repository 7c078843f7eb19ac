/*
 * Checks that copies of a launcher work on one process table: entries inserted through the
 * original appear in a copy's snapshot, sorted by id, while a launcher newly built over the same
 * pool starts empty.
 */
#include "zoq/core/engine/engine_launcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "zoq/storage/storage_open.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::engine {
namespace {

TEST(EngineLauncher, ClonesShareOneTableThatStartsEmpty) {
  testing::TempDir tmp;
  auto pool = storage::open_storage(tmp / "launcher.sqlite3");
  ASSERT_TRUE(pool) << pool.error().display();
  EngineLauncher launcher = new_engine_launcher(*pool, tmp / "data" / "logs", tmp / "data");
  const EngineLauncher clone = launcher;
  EXPECT_EQ(clone.logs_dir(), tmp / "data" / "logs");
  EXPECT_EQ(clone.data_dir(), tmp / "data");
  EXPECT_EQ(&clone.processes(), &launcher.processes());

  asio::io_context context;
  auto work = asio::make_work_guard(context);
  std::thread runner([&] { context.run(); });
  // Turns the callback form into a blocking call. The callback runs on the runner thread, so
  // calling this from that thread would wait forever.
  const auto snapshot = [&](const EngineLauncher& l) {
    std::promise<std::vector<EngineProcess>> p;
    l.snapshot(context.get_executor(), [&](std::vector<EngineProcess> v) { p.set_value(std::move(v)); });
    return p.get_future().get();
  };
  EXPECT_TRUE(snapshot(launcher).empty());

  std::promise<void> inserted;
  launcher.processes().async_lock(context.get_executor(), [&](ProcessTable::Locked t) {
    // Inserted as "b" then "a", so the order checked below can't come from insertion order.
    t.insert(EngineProcess{"b", 1, Tool::Player, 7u, "running", std::nullopt, "/l", std::nullopt});
    t.insert(EngineProcess{"a", 1, Tool::Editor, 8u, "exited", 0, "/l", std::nullopt});
    inserted.set_value();
  });
  inserted.get_future().wait();
  const auto seen = snapshot(clone);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, "a");
  EXPECT_EQ(seen[1].id, "b");
  // A fresh service (a restart) knows nothing of earlier tools.
  EXPECT_TRUE(snapshot(new_engine_launcher(*pool, tmp / "data" / "logs", tmp / "data")).empty());

  // The guard keeps run() from returning while idle; without this reset, join() would never come
  // back.
  work.reset();
  runner.join();
}

}  // namespace
}  // namespace zoq::core::engine
