/*
 * Sleeps for a pause that a stop request can cut short, and returns whether a stop was requested.
 */
#include "zoq/distribution/archive/download_error.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zoq::distribution {

bool DownloadStop::wait(std::chrono::milliseconds pause) const {
  if (!token_) {
    std::this_thread::sleep_for(pause);
    return false;
  }
  if (requested()) return true;
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The constant false predicate absorbs spurious wakeups, leaving the stop or the timeout.
  woken.wait_for(lock, *token_, pause, [] { return false; });
  return requested();
}

}  // namespace zoq::distribution
