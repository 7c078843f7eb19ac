#include "zoq/base/child_process.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "zoq/base/async_mutex.hpp"
#include "zoq/base/blocking_pool.hpp"
#include "zoq/testing/child.hpp"
#include "zoq/testing/descriptor_exhaustion.hpp"

namespace zoq {
namespace {

pid_t spawn_shell(const std::string& script) {
  std::vector<std::string> argv = {"/bin/sh", "-c", script};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, args.data(), environ), 0);
  return pid;
}

TEST(ChildProcess, ExitCodesAndSignalsAsOneNumber) {
  struct Case {
    const char* script;
    int code;
  };
  for (const Case c : {Case{"exit 0", 0}, Case{"exit 1", 1}, Case{"exit 255", 255}, Case{"kill -9 $$", 137},
                       Case{"kill -15 $$", 143}}) {
    SCOPED_TRACE(c.script);
    ChildProcess child = ChildProcess::adopt(spawn_shell(c.script));
    EXPECT_EQ(child.wait(), c.code);
  }
}

TEST(ChildProcess, AsyncWaitRunsOnTheExecutorAndAStolenStatusIsAnError) {
  asio::io_context context;
  auto work = asio::make_work_guard(context);
  std::thread runner([&] { context.run(); });

  ChildProcess child = ChildProcess::adopt(spawn_shell("exit 4"));
  std::promise<std::expected<int, IoError>> result;
  child.async_wait(context.get_executor(), [&](std::expected<int, IoError> r) { result.set_value(std::move(r)); });
  EXPECT_EQ(result.get_future().get(), 4);

  // Someone else reaping the child leaves the waiter with ECHILD, not a hang.
  const pid_t pid = spawn_shell("exit 0");
  ChildProcess stolen = ChildProcess::adopt(pid);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::promise<std::expected<int, IoError>> lost;
  stolen.async_wait(context.get_executor(), [&](std::expected<int, IoError> r) { lost.set_value(std::move(r)); });
  const auto outcome = lost.get_future().get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().os_code(), ECHILD);

  work.reset();
  runner.join();
}

// Without a descriptor to spare, neither for the pidfd nor for its copy, the
// child is still awaited until it ends, then reaped.
TEST(ChildProcess, WithoutDescriptorsTheWaitStillLastsUntilTheEnd) {
  if (testing::kDescriptorExhaustionSkipped) GTEST_SKIP() << testing::kDescriptorExhaustionSkipped;
  asio::io_context context;
  auto work = asio::make_work_guard(context);
  std::thread runner([&] { context.run(); });
  for (const bool pidfd : {false, true}) {
    SCOPED_TRACE(pidfd ? "pidfd, no copy" : "no pidfd");
    const testing::SpawnedChild started = testing::spawn_child({"/bin/sh", "-c", "read x; exit 3"}, {}, true);
    std::optional<ChildProcess> child;
    if (pidfd) child = ChildProcess::adopt(started.pid);
    std::promise<std::expected<int, IoError>> result;
    {
      testing::DescriptorsExhausted exhausted;
      if (!pidfd) child = ChildProcess::adopt(started.pid);
      child->async_wait(context.get_executor(), [&](std::expected<int, IoError> r) { result.set_value(std::move(r)); });
    }
    auto ended = result.get_future();
    EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0) << "the child ended early";
    ::close(started.stdin_fd);
    EXPECT_EQ(ended.get(), 3);
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG), -1);  // reaped
    EXPECT_EQ(errno, ECHILD);
  }
  work.reset();
  runner.join();
}

// Without a descriptor the context cannot make a timer either: between its
// looks at the child the wait sleeps on the executor's thread instead of
// turning round at once, so a shortage costs next to no processor time.
TEST(ChildProcess, WithoutDescriptorsOrTimersTheWaitCostsNoProcessorTime) {
  if (testing::kDescriptorExhaustionSkipped) GTEST_SKIP() << testing::kDescriptorExhaustionSkipped;
  asio::io_context context;  // no reactor yet: none can be made while descriptors are exhausted
  auto work = asio::make_work_guard(context);
  std::thread runner([&] { context.run(); });
  clockid_t runner_clock{};
  ASSERT_EQ(::pthread_getcpuclockid(runner.native_handle(), &runner_clock), 0);
  const auto cpu_time = [&] {
    timespec now{};
    ::clock_gettime(runner_clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const testing::SpawnedChild started = testing::spawn_child({"/bin/sh", "-c", "read x; exit 3"}, {}, true);
  std::promise<std::expected<int, IoError>> result;
  auto ended = result.get_future();
  std::chrono::nanoseconds spent{};
  {
    testing::DescriptorsExhausted exhausted;
    ChildProcess child = ChildProcess::adopt(started.pid);
    const auto before = cpu_time();
    child.async_wait(context.get_executor(), [&](std::expected<int, IoError> r) { result.set_value(std::move(r)); });
    // Long enough for a wait that turns round at once to burn a good share of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    spent = cpu_time() - before;
    ::close(started.stdin_fd);
    EXPECT_EQ(ended.get(), 3);
  }
  EXPECT_LT(spent, std::chrono::milliseconds(50)) << "processor time spent by the waiting thread";
  work.reset();
  runner.join();
}

// Without a descriptor the wait is the executor's own work: it ends as its
// pool ends, and nothing left over reaps the child or reports it later. A
// status stolen meanwhile still ends the wait, as an error.
TEST(ChildProcess, WithoutDescriptorsTheWaitGoesWithItsPool) {
  if (testing::kDescriptorExhaustionSkipped) GTEST_SKIP() << testing::kDescriptorExhaustionSkipped;
  auto pool = std::make_unique<BlockingPool>(2);
  const pid_t reaped = spawn_shell("exit 0");
  int status = 0;
  ASSERT_EQ(::waitpid(reaped, &status, 0), reaped);
  ChildProcess stolen;
  std::promise<std::expected<int, IoError>> lost;
  {
    testing::DescriptorsExhausted exhausted;
    stolen = ChildProcess::adopt(reaped);
    stolen.async_wait(pool->executor(), [&](std::expected<int, IoError> r) { lost.set_value(std::move(r)); });
  }
  const auto outcome = lost.get_future().get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().os_code(), ECHILD);

  const testing::SpawnedChild started = testing::spawn_child({"/bin/sh", "-c", "read x; exit 3"}, {}, true);
  ChildProcess child;
  auto held = std::make_shared<int>(0);  // released with the callback
  const std::weak_ptr<int> watched = held;
  std::atomic<bool> reported = false;
  {
    testing::DescriptorsExhausted exhausted;
    child = ChildProcess::adopt(started.pid);
    child.async_wait(pool->executor(), [&reported, held = std::move(held)](std::expected<int, IoError>) {
      reported = true;
    });
  }
  pool.reset();
  EXPECT_TRUE(watched.expired()) << "the wait outlived its pool";
  ::close(started.stdin_fd);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED), 0) << "reaped by someone else";
  EXPECT_EQ(info.si_status, 3);
  EXPECT_FALSE(reported);
}

TEST(AsyncMutex, TryLockSeesHolderAndQueue) {
  asio::io_context context;
  AsyncMutex mutex;
  AsyncMutex::Guard held = mutex.try_lock();
  ASSERT_TRUE(held.owns_lock());
  EXPECT_FALSE(mutex.try_lock().owns_lock());
  bool granted = false;
  mutex.async_lock(context.get_executor(), [&](AsyncMutex::Guard) { granted = true; });
  context.poll();
  EXPECT_FALSE(granted);
  held.release();
  // The waiter owns the lock before its handler runs: no newcomer can slip in.
  EXPECT_FALSE(mutex.try_lock().owns_lock());
  context.restart();  // the first poll ran out of work and stopped the context
  context.poll();
  EXPECT_TRUE(granted);
  EXPECT_TRUE(mutex.try_lock().owns_lock());
}

}  // namespace
}  // namespace zoq
