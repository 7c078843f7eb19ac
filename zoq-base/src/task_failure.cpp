/*
 * Renders a task's failure as readable text or in a debug form; a cancellation is tested first,
 * and a panic without a message prints "..." in the debug form.
 */
#include "zoq/base/task_failure.hpp"

#include <fmt/format.h>

namespace zoq {

std::string TaskFailure::display() const {
  if (reason_ == Reason::Cancelled) return fmt::format("task {} was cancelled", task_id_);
  if (message_) return fmt::format("task {} panicked with message {}", task_id_, debug_quote(*message_));
  return fmt::format("task {} panicked", task_id_);
}

std::string TaskFailure::debug() const {
  if (reason_ == Reason::Cancelled) return fmt::format("JoinError::Cancelled(Id({}))", task_id_);
  return fmt::format("JoinError::Panic(Id({}), {})", task_id_, message_ ? debug_quote(*message_) : "...");
}

}  // namespace zoq
