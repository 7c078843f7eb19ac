#include "zoq/base/exit_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zoq {
namespace {

// The dispositions are the process's, so each case runs in a child of its
// own, and leaves by _Exit. The child is a fresh process, not a fork of this
// many-threaded binary: ThreadSanitizer stops intercepting in such a fork, so
// the signals it sends itself arrive late and in signal-number order.
TEST(ExitSignals, EachRequestWaitsOnThePipeInsteadOfEndingTheProcess) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!take_over_exit_signals()) std::_Exit(2);
        ::kill(::getpid(), SIGTERM);
        ::kill(::getpid(), SIGINT);
        ::kill(::getpid(), SIGINT);
        if (take_exit_signal() != ExitSignal::terminate) std::_Exit(3);
        if (take_exit_signal() != ExitSignal::interrupt) std::_Exit(4);
        if (take_exit_signal() != ExitSignal::interrupt) std::_Exit(5);
        if (take_exit_signal()) std::_Exit(6);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        if (!take_over_exit_signals()) std::_Exit(2);
        restore_exit_signal_defaults();
        ::kill(::getpid(), SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace zoq
