/*
 * Turns SIGINT into a published console interrupt from a thread of its own.
 */
#include "zoq/testing/sigint_forwarder.hpp"

#include <pthread.h>
#include <signal.h>

#include <ctime>

#include "zoq/base/console_interrupt.hpp"

namespace zoq::testing {

namespace {
sigset_t sigint_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

SigintForwarder::SigintForwarder() {
  const sigset_t set = sigint_set();
  // Blocked before the thread starts, so the thread inherits the mask and the signal stays pending
  // for sigtimedwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this] {
    const sigset_t waited = sigint_set();
    // The 50 ms limit bounds how long the destructor's join waits.
    const timespec tick{0, 50'000'000};
    while (!stopping_.load()) {
      if (sigtimedwait(&waited, nullptr, &tick) == SIGINT) publish_console_interrupt();
    }
  });
}

SigintForwarder::~SigintForwarder() {
  stopping_.store(true);
  thread_.join();
}

}  // namespace zoq::testing
