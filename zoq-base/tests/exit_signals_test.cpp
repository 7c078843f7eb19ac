#include "zoq/base/exit_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace zoq {
namespace {

// The dispositions are the process's, so each case runs in a child of its
// own; it leaves by _Exit, as a fork of this many-threaded binary must.
TEST(ExitSignals, EachRequestWaitsOnThePipeInsteadOfEndingTheProcess) {
  ASSERT_EXIT(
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
}

}  // namespace
}  // namespace zoq
