/*
 * Renders a JSON error either for users, adding line and column only when a position is known, or
 * for debugging, with both regardless.
 */
#include "zoq/base/json_error.hpp"

#include <fmt/format.h>

namespace zoq {

std::string JsonError::display() const {
  if (!has_position()) return message_;
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

std::string JsonError::debug() const {
  return fmt::format("Error({}, line: {}, column: {})", debug_quote(message_), line_, column_);
}

}  // namespace zoq
