// For a test program that runs library code as a child process: the real
// SIGINT a parent sends becomes publish_console_interrupt, as the shell's
// exit signal watch does in the launcher. Construct it before the program
// starts any thread: it blocks SIGINT in the calling thread (threads started
// later inherit the mask) and takes it with sigtimedwait on a thread of its
// own.
#pragma once

#include <atomic>
#include <thread>

namespace zoq::testing {

class SigintForwarder {
 public:
  SigintForwarder();
  ~SigintForwarder();
  SigintForwarder(const SigintForwarder&) = delete;
  SigintForwarder& operator=(const SigintForwarder&) = delete;

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zoq::testing
