// Holds threads that reach a test point until the test lets them go: the
// first `held` arrivals wait, later ones pass. Unhook releases them and
// removes the hook on every path of a test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "zoq/base/test_point.hpp"

namespace zoq::desktop::testing {

struct PointPause {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t held = 1;
  std::size_t reached = 0;
  bool released = false;

  void reset(std::size_t to_hold = 1) {
    std::lock_guard lock(mutex);
    held = to_hold;
    reached = 0;
    released = false;
  }
  // In the hook.
  void hold() {
    std::unique_lock lock(mutex);
    if (reached == held) return;
    ++reached;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
  }
  // Until every held arrival is there (bounded).
  bool wait_reached() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [this] { return reached == held; });
  }
  // Until `count` arrivals are there (bounded); whether they are.
  bool wait_arrivals(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return reached >= count; });
  }
  std::size_t arrivals() {
    std::lock_guard lock(mutex);
    return reached;
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

struct Unhook {
  PointPause& pause;
  ~Unhook() {
    pause.release();
    set_test_point_hook(nullptr);
  }
};

}  // namespace zoq::desktop::testing
