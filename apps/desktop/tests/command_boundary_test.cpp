/*
 * Checks that destroying a CommandBoundary returns while one of its commands is still blocked, and
 * that the states that command uses outlive the boundary. A promise holds the command back, and
 * polling with a time limit replaces fixed sleeps.
 */
#include "commands/command_boundary.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace zoq::desktop {
namespace {

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(CommandBoundary, ReleasingItDoesNotWaitForABlockedCommandWhichStillEndsOnItsOwn) {
  std::promise<void> unblock;
  std::shared_future<void> unblocked = unblock.get_future().share();
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto boundary = std::make_unique<CommandBoundary>();
  // The task uses the boundary's states while blocked, as a command would.
  SharedStates* states = &boundary->states();
  // The raw pointer is copied because the boundary variable is null after the reset, while the
  // task still reads the states.
  asio::post(boundary->workers(), [&, states, unblocked] {
    started = true;
    unblocked.wait();
    finished = states->lifecycle() == nullptr;
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));

  // Releasing on a second thread turns a blocking destructor into a timeout that can be reported,
  // since the promise is still fulfilled afterwards.
  auto released = std::async(std::launch::async, [&] { boundary.reset(); });
  const bool returned = released.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(command_tasks_outstanding());
  unblock.set_value();
  released.wait();
  EXPECT_TRUE(returned) << "releasing the boundary waited for the running command";
  EXPECT_TRUE(eventually([] { return !command_tasks_outstanding(); }));
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace zoq::desktop
