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
// called from that thread at any time while requests it started live.
#pragma once

#include <functional>
#include <string_view>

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

}  // namespace zoq::distribution::repository
