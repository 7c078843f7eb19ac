#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/blocking_continuation.hpp"
#include "zoq/base/blocking_for_each.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "zoq/base/io_error.hpp"
#include "zoq/base/try.hpp"

namespace zoq {
namespace {

TEST(BlockingPool, ResultsAndPanicsBecomeValues) {
  BlockingPool pool(2);
  EXPECT_EQ(*pool.run_blocking([] { return 41 + 1; }).get(), 42);

  auto panicked = pool.run_blocking([]() -> int { throw std::runtime_error("boom"); }).get();
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error().display(),
            fmt::format("task {} panicked with message \"boom\"", panicked.error().task_id()));

  auto opaque = pool.run_blocking([] { throw 7; }).get();
  ASSERT_FALSE(opaque);
  EXPECT_EQ(opaque.error().display(), fmt::format("task {} panicked", opaque.error().task_id()));
}

TEST(BlockingPool, TaskOfAStoppedPoolIsCancelled) {
  auto pool = std::make_unique<BlockingPool>(1);
  pool->stop();
  auto future = pool->run_blocking([] { return 1; });
  pool.reset();
  auto result = future.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), fmt::format("task {} was cancelled", result.error().task_id()));
}

std::expected<int, IoError> fails() { return std::unexpected(IoError::from_errno(ENOENT)); }
std::expected<int, IoError> doubled(bool fail) {
  int v = fail ? ZOQ_TRY(fails()) : 21;
  return v * 2;
}

TEST(BlockingPool, ForEachRunsEveryIndexOnceKeepsSlotsAndReportsTheFirstFailedSlice) {
  for (const std::size_t count : {0u, 1u, 31u, 32u, 33u, 1000u}) {
    std::vector<int> runs(count, 0);
    ASSERT_TRUE(run_blocking_for_each(count, [&](std::size_t i) { runs[i] += static_cast<int>(i) + 1; }));
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i], static_cast<int>(i) + 1) << count;
  }
  auto failed = run_blocking_for_each(1000, [](std::size_t i) {
    if (i == 100 || i == 900) throw std::runtime_error(fmt::format("at {}", i));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), fmt::format("task {} panicked with message \"at 100\"", failed.error().task_id()));
}

TEST(BlockingPool, ForEachInsideEveryTaskOfTheSharedPoolStillFinishes) {
  // More outer tasks than the pool has threads, each waiting on its own
  // for-each: helpers queued behind them must not be needed.
  std::vector<std::future<std::expected<std::size_t, TaskFailure>>> outer;
  for (int t = 0; t < 64; ++t) {
    outer.push_back(run_blocking([] {
      std::vector<std::size_t> slots(500, 0);
      if (!run_blocking_for_each(slots.size(), [&](std::size_t i) { slots[i] = i; })) return std::size_t{0};
      std::size_t sum = 0;
      for (const std::size_t v : slots) sum += v;
      return sum;
    }));
  }
  for (auto& f : outer) EXPECT_EQ(*f.get(), 499u * 500u / 2);
}

TEST(BlockingPool, AContinuationRunsAfterItsTaskReleasedWhatItCaptured) {
  // A caller that answers from the continuation must find the task's holdings
  // (a slot, a lock) already released, or a prompt next call is refused.
  for (int round = 0; round < 200; ++round) {
    auto held = std::make_shared<int>(round);
    std::weak_ptr<int> watched = held;
    std::promise<bool> released;
    run_blocking_then([held = std::move(held)] { return *held; },
                      [&](std::expected<int, TaskFailure> outcome) {
                        released.set_value(outcome && *outcome == round && watched.expired());
                      });
    ASSERT_TRUE(released.get_future().get()) << round;
  }
}

TEST(IoError, OsTextKindAndPropagation) {
  EXPECT_EQ(IoError::from_errno(EWOULDBLOCK).display(), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(IoError::from_errno(ENOTDIR).kind(), IoErrorKind::NotFound);
  EXPECT_EQ(IoError::from_errno(EINTR).kind(), IoErrorKind::Other);
  EXPECT_EQ(IoError::custom(IoErrorKind::InvalidInput, "Select a directory").display(), "Select a directory");
  EXPECT_EQ(*doubled(false), 42);
  EXPECT_EQ(doubled(true).error().kind(), IoErrorKind::NotFound);
}

}  // namespace
}  // namespace zoq
