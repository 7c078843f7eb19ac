// The stop that a thread's HTTPS requests watch while they wait for the
// network. A caller that can be cancelled opens a scope around its
// repository reads; every request started on this thread inside the scope
// keeps the stop for its whole life, checks it at least every 250 ms while it
// waits for a head or a body piece, and ends early with "request stopped"
// once it answers true. A stalled server then holds a cancelled transfer for
// a fraction of a second instead of the whole idle timeout.
//
// The stop travels with the thread instead of through every signature
// because the reads pass through the TUF client's transport, whose contract
// knows nothing of cancellation. Scopes nest; the innermost one counts.
//
// Threading: a scope belongs to the thread that opened it; `stopped` may be
// called from that thread at any time while requests it started live. Reads
// spread over the blocking pool by `run_reads_for_each` carry the caller's
// stop to every helper thread, so a stop given there must answer from
// several threads at once (a stop token's answer does).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>

#include "zoq/base/blocking_for_each.hpp"
#include "zoq/base/task_failure.hpp"

namespace zoq::distribution::repository {

inline constexpr std::string_view kRequestStoppedText = "request stopped";

class RequestStopScope {
 public:
  // An empty `stopped` never stops (it hides an outer scope).
  explicit RequestStopScope(std::function<bool()> stopped);
  ~RequestStopScope();
  RequestStopScope(const RequestStopScope&) = delete;
  RequestStopScope& operator=(const RequestStopScope&) = delete;

 private:
  std::function<bool()> previous_;
};

// The stop of this thread's innermost scope; empty outside every scope.
const std::function<bool()>& current_request_stop();
// True when this thread's innermost scope asks to stop.
bool request_stop_requested();

// run_blocking_for_each with this thread's innermost stop in force around
// every `work(i)`: a helper thread has no scope of its own, and its reads
// would otherwise wait out a stalled server after the caller was cancelled.
template <class F>
std::expected<void, TaskFailure> run_reads_for_each(std::size_t count, F&& work) {
  // A copy: the caller's own scopes below replace the thread's stop while helpers read it.
  const std::function<bool()> stop = current_request_stop();
  return run_blocking_for_each(count, [&](std::size_t i) {
    const RequestStopScope scope(stop);
    work(i);
  });
}

}  // namespace zoq::distribution::repository
