#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/blocking_continuation.hpp"
#include "zoq/base/blocking_for_each.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "zoq/base/async_mutex.hpp"
#include "zoq/base/child_process.hpp"
#include "zoq/base/io_error.hpp"
#include "zoq/base/try.hpp"
#include "zoq/testing/child.hpp"
#include "zoq/testing/thread_exhaustion.hpp"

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

using Clock = std::chrono::steady_clock;

// Ready within a generous bound, so a fault fails the test instead of hanging it.
template <class Future>
bool ready(Future& future) {
  return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// A task that holds its thread until released, at the latest when the
// blocker goes (declared after its pool, so a failed test ends).
struct Blocker {
  Blocker() = default;
  Blocker(const Blocker&) = delete;
  Blocker& operator=(const Blocker&) = delete;
  ~Blocker() {
    try {
      release.set_value();
    } catch (const std::future_error&) {
    }
  }

  std::promise<void> started;
  std::future<void> start = started.get_future();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  auto task() {
    return [this] {
      started.set_value();
      released.wait();
    };
  }
  bool running() { return ready(start); }
};

template <class Ready>
bool eventually(Ready ready) {
  for (const auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ready();
}

TEST(BlockingPool, ATaskThatFindsNoIdleThreadStartsOneAndAnIdleThreadIsReused) {
  BlockingPool pool(16);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(*pool.run_blocking([i] { return i; }).get(), i);
    ASSERT_TRUE(pool.wait_idle(Clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(pool.thread_count(), 1u) << i;
  }
  // Each blocked task holds a thread of its own: all of them run at once.
  std::vector<Blocker> blockers(12);
  std::vector<std::future<std::expected<void, TaskFailure>>> ran;
  for (Blocker& blocker : blockers) ran.push_back(pool.run_blocking(blocker.task()));
  for (Blocker& blocker : blockers) ASSERT_TRUE(blocker.running()) << "every blocked task runs at once";
  EXPECT_EQ(pool.thread_count(), blockers.size());
  for (Blocker& blocker : blockers) blocker.release.set_value();
  for (auto& result : ran) EXPECT_TRUE(result.get());
}

TEST(BlockingPool, BeyondItsCapTasksWaitAndStartInTheOrderTheyCame) {
  BlockingPool pool(2);
  Blocker first;
  Blocker second;
  auto first_ran = pool.run_blocking(first.task());
  auto second_ran = pool.run_blocking(second.task());
  ASSERT_TRUE(first.running() && second.running());

  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::future<std::expected<void, TaskFailure>>> queued;
  for (int i = 0; i < 20; ++i) queued.push_back(pool.run_blocking([&, i] {
    const std::lock_guard lock(mutex);
    order.push_back(i);
  }));
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_FALSE(pool.wait_idle(Clock::now() + std::chrono::milliseconds(50)));
  {
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  // One thread freed: it takes the waiting tasks one after another.
  first.release.set_value();
  for (auto& result : queued) EXPECT_TRUE(result.get());
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(pool.thread_count(), 2u);
  second.release.set_value();
  EXPECT_TRUE(first_ran.get() && second_ran.get());
  EXPECT_TRUE(pool.wait_idle(Clock::now() + std::chrono::seconds(10)));
}

TEST(BlockingPool, AThreadIdleForTheTimeoutEnds) {
  BlockingPool pool(8, std::chrono::milliseconds(100));
  std::vector<Blocker> blockers(3);
  std::vector<std::future<std::expected<void, TaskFailure>>> ran;
  for (Blocker& blocker : blockers) ran.push_back(pool.run_blocking(blocker.task()));
  for (Blocker& blocker : blockers) ASSERT_TRUE(blocker.running());
  EXPECT_EQ(pool.thread_count(), 3u);
  for (Blocker& blocker : blockers) blocker.release.set_value();
  for (auto& result : ran) EXPECT_TRUE(result.get());
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  // An emptied pool starts again on the next task.
  EXPECT_EQ(*pool.run_blocking([] { return 7; }).get(), 7);
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPool, AfterABurstASteadyTrickleKeepsOnlyTheThreadsItNeeds) {
  // A trickle goes round the burst's threads far sooner than their timeout.
  BlockingPool pool(16, std::chrono::milliseconds(500));
  {
    std::vector<Blocker> blockers(8);
    std::vector<std::future<std::expected<void, TaskFailure>>> ran;
    for (Blocker& blocker : blockers) ran.push_back(pool.run_blocking(blocker.task()));
    for (Blocker& blocker : blockers) ASSERT_TRUE(blocker.running());
    EXPECT_EQ(pool.thread_count(), blockers.size());
    for (Blocker& blocker : blockers) blocker.release.set_value();
    for (auto& result : ran) EXPECT_TRUE(result.get());
  }
  // One short task after another, each ended before the next: every one
  // finds the thread that ran the last, and the others reach their timeout.
  bool fell = false;
  for (const auto until = Clock::now() + std::chrono::seconds(30); !fell && Clock::now() < until;) {
    ASSERT_TRUE(pool.run_blocking([] {}).get());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fell = pool.thread_count() <= 2;
  }
  EXPECT_TRUE(fell) << pool.thread_count() << " threads kept alive by the trickle";
}

// The system refusing new threads: a task that a running thread will take
// waits for it; one that no thread alive could ever take is cancelled at once.
TEST(BlockingPool, ATaskNoThreadCanEverTakeIsCancelled) {
  BlockingPool pool(4);
  std::future<std::expected<int, TaskFailure>> refused;
  {
    testing::ThreadsExhausted exhausted;
    refused = pool.run_blocking([] { return 1; });
  }
  ASSERT_TRUE(ready(refused)) << "the task was left for a later caller";
  const auto cancelled = refused.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), fmt::format("task {} was cancelled", cancelled.error().task_id()));
  EXPECT_EQ(pool.thread_count(), 0u);

  // The next task starts a thread again; the one after it waits for that thread.
  Blocker blocker;
  auto running = pool.run_blocking(blocker.task());
  ASSERT_TRUE(blocker.running());
  std::future<std::expected<int, TaskFailure>> waiting;
  {
    testing::ThreadsExhausted exhausted;
    waiting = pool.run_blocking([] { return 2; });
  }
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  blocker.release.set_value();
  EXPECT_EQ(waiting.get(), 2);
  EXPECT_TRUE(running.get());
  EXPECT_EQ(pool.thread_count(), 1u);
}

// Work posted through the executor has no caller to tell of a cancellation:
// while no thread can be started it waits, and it runs once one can. A grant
// dropped unrun would leave its mutex locked for good.
TEST(BlockingPool, ExecutorWorkNoThreadCanTakeYetRunsOnceOneCan) {
  BlockingPool pool(4);
  AsyncMutex mutex;
  std::promise<void> first_granted;
  std::promise<void> second_granted;
  {
    testing::ThreadsExhausted exhausted;
    mutex.async_lock(pool.executor(), [&](AsyncMutex::Guard) { first_granted.set_value(); });
    mutex.async_lock(pool.executor(), [&](AsyncMutex::Guard) { second_granted.set_value(); });
    EXPECT_EQ(pool.thread_count(), 0u);
  }
  auto first = first_granted.get_future();
  auto second = second_granted.get_future();
  ASSERT_TRUE(ready(first)) << "the grant was dropped";
  ASSERT_TRUE(ready(second)) << "the mutex stayed locked";
  EXPECT_TRUE(pool.wait_idle(Clock::now() + std::chrono::seconds(10)));
  EXPECT_TRUE(mutex.try_lock().owns_lock());
}

// Between bursts no thread lives: a child's end that arrives while none can
// be started is reported once one can, and the child is reaped.
TEST(BlockingPool, AChildsEndWhileNoThreadCanStartIsReportedOnceOneCan) {
  BlockingPool pool(4, std::chrono::milliseconds(20));
  ASSERT_TRUE(pool.run_blocking([] {}).get());
  ASSERT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  const testing::SpawnedChild started = testing::spawn_child({"/bin/sh", "-c", "read x; exit 3"}, {}, true);
  ChildProcess child = ChildProcess::adopt(started.pid);
  std::promise<std::expected<int, IoError>> reported;
  auto held = std::make_shared<int>(0);  // released with the callback
  const std::weak_ptr<int> watched = held;
  child.async_wait(pool.executor(), [&reported, held = std::move(held)](std::expected<int, IoError> exit) {
    reported.set_value(std::move(exit));
  });
  {
    testing::ThreadsExhausted exhausted;
    ::close(started.stdin_fd);
    // Held until the end has reached the pool: queued, or dropped.
    EXPECT_TRUE(eventually([&] { return !pool.wait_idle(Clock::now()) || watched.expired(); }));
    EXPECT_EQ(pool.thread_count(), 0u);
  }
  auto ended = reported.get_future();
  ASSERT_TRUE(ready(ended)) << (watched.expired() ? "the end was dropped" : "the end was never reported");
  EXPECT_EQ(ended.get(), 3);
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG), -1);  // reaped
  EXPECT_EQ(errno, ECHILD);
}

TEST(BlockingPool, StopLetsTheRunningTaskEndAndReportsTheQueuedOnesCancelled) {
  auto pool = std::make_unique<BlockingPool>(1);
  Blocker blocker;
  auto running = pool->run_blocking(blocker.task());
  ASSERT_TRUE(blocker.running());
  auto queued = pool->run_blocking([] { return 1; });
  std::promise<std::expected<int, TaskFailure>> continued;
  run_blocking_then(*pool, [] { return 2; }, [&](std::expected<int, TaskFailure> outcome) {
    continued.set_value(std::move(outcome));
  });

  std::thread stopper([&] { pool->stop(); });
  // Reported while the running task still holds its thread.
  std::future<std::expected<int, TaskFailure>> continuation = continued.get_future();
  const bool reported = ready(queued) && ready(continuation);
  blocker.release.set_value();
  stopper.join();
  ASSERT_TRUE(reported);
  const auto cancelled = queued.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), fmt::format("task {} was cancelled", cancelled.error().task_id()));
  const auto dropped = continuation.get();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().display(), fmt::format("task {} was cancelled", dropped.error().task_id()));
  EXPECT_TRUE(running.get());
  EXPECT_EQ(pool->thread_count(), 0u);
  const auto late = pool->run_blocking([] { return 3; }).get();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), fmt::format("task {} was cancelled", late.error().task_id()));
}

TEST(BlockingPool, ItsExecutorRunsCompletionsAsPoolTasksSoABlockedOneHoldsNoTimerBack) {
  BlockingPool pool(4);
  const asio::any_io_executor executor = pool.executor();
  asio::steady_timer first(executor, std::chrono::milliseconds(10));
  asio::steady_timer second(executor, std::chrono::milliseconds(20));
  std::promise<void> first_fired;
  std::promise<void> second_fired;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  first.async_wait([&](std::error_code) {
    first_fired.set_value();
    released.wait();
  });
  second.async_wait([&](std::error_code) { second_fired.set_value(); });
  auto first_ran = first_fired.get_future();
  auto second_ran = second_fired.get_future();
  EXPECT_TRUE(ready(first_ran));
  EXPECT_TRUE(ready(second_ran)) << "the first completion held the second back";
  EXPECT_FALSE(pool.wait_idle(Clock::now()));
  release.set_value();
  EXPECT_TRUE(pool.wait_idle(Clock::now() + std::chrono::seconds(10)));
}

std::expected<int, IoError> fails() { return std::unexpected(IoError::from_errno(ENOENT)); }
std::expected<int, IoError> doubled(bool fail) {
  int v = 21;
  if (fail) v = ZOQ_TRY(fails());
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

std::atomic<bool> pool_thread_ended{false};

// OpenSSL frees a thread's state as the thread ends only until its exit
// cleanup has run: the shared pool's threads must be joined before it.
TEST(BlockingPool, TheSharedPoolsThreadsEndBeforeOpenSslCleansUpAtExit) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whose first use of the pool comes first
  EXPECT_EXIT(
      {
        struct ThreadEnd {
          ~ThreadEnd() { pool_thread_ended = true; }
        };
        const auto hashed = run_blocking([] {
          thread_local ThreadEnd end;
          (void)end;
          unsigned char digest[EVP_MAX_MD_SIZE];
          unsigned int size = 0;
          return EVP_Digest("zoq", 3, digest, &size, EVP_sha256(), nullptr) == 1;  // the pool's first OpenSSL use
        }).get();
        if (!hashed || !*hashed) std::_Exit(2);
        OPENSSL_atexit([] {
          if (!pool_thread_ended) std::_Exit(3);
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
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
