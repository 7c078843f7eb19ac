#include "zoq/base/console_interrupt.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zoq {
namespace {

TEST(ConsoleInterrupt, ReachesEveryLiveSubscriptionAndNoEndedOne) {
  int first = 0, second = 0;
  auto a = subscribe_console_interrupt([&] { ++first; });
  std::optional<ConsoleInterruptSubscription> b(subscribe_console_interrupt([&] { ++second; }));
  publish_console_interrupt();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);

  b.reset();
  publish_console_interrupt();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);

  // A moved subscription keeps listening; the one moved over ends.
  int third = 0;
  auto c = subscribe_console_interrupt([&] { ++third; });
  c = std::move(a);
  publish_console_interrupt();
  EXPECT_EQ(first, 3);
  EXPECT_EQ(third, 0);
}

}  // namespace
}  // namespace zoq
