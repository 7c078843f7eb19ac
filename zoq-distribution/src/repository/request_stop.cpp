/*
 * Keeps one stop predicate per thread; each scope saves the previous one and restores it when
 * destroyed, so nested scopes must end in reverse order of their creation.
 */
#include "zoq/distribution/repository/request_stop.hpp"

namespace zoq::distribution::repository {
namespace {

thread_local std::function<bool()> innermost;

}  // namespace

RequestStopScope::RequestStopScope(std::function<bool()> stopped) : previous_(std::move(innermost)) {
  innermost = std::move(stopped);
}

RequestStopScope::~RequestStopScope() { innermost = std::move(previous_); }

const std::function<bool()>& current_request_stop() { return innermost; }

bool request_stop_requested() { return innermost && innermost(); }

}  // namespace zoq::distribution::repository
