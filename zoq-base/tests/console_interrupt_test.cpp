#include "zoq/base/console_interrupt.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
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

// The final interrupt stays in force for the rest of the process, so it runs
// in a child of its own (which leaves by _Exit, as a fork of this binary must).
TEST(ConsoleInterrupt, AfterTheFinalOneEverySubscriptionIsInterruptedAsItIsMade) {
  ASSERT_EXIT(
      {
        int listening = 0;
        int later = 0;
        int last = 0;
        auto a = subscribe_console_interrupt([&] { ++listening; });
        publish_console_interrupt();
        auto b = subscribe_console_interrupt([&] { ++later; });
        if (listening != 1 || later != 0) std::_Exit(2);  // a plain one reaches those listening
        publish_final_console_interrupt();
        if (listening != 2 || later != 1) std::_Exit(3);
        auto c = subscribe_console_interrupt([&] { ++last; });
        if (last != 1) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zoq
