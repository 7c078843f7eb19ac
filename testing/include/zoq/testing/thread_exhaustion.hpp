// Thread exhaustion on demand: while a ThreadsExhausted lives, the default
// stack of a new thread is larger than the address space, so every thread
// start (std::thread, pthread_create without attributes) fails with EAGAIN
// while the threads already running keep working.
//
// Process-wide: only for tests whose other threads start no thread
// meanwhile. Not movable; the default comes back when it ends.
#pragma once

#include <pthread.h>

namespace zoq::testing {

class ThreadsExhausted {
 public:
  ThreadsExhausted();
  ~ThreadsExhausted();
  ThreadsExhausted(const ThreadsExhausted&) = delete;
  ThreadsExhausted& operator=(const ThreadsExhausted&) = delete;

 private:
  pthread_attr_t saved_{};
};

}  // namespace zoq::testing
