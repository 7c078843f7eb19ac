/*
 * Turns a removal failure into its display text, its debug text and its underlying cause by
 * passing the stored variant to the shared error format helpers.
 */
#include "zoq/core/removal_error.hpp"

#include "module_error_format.hpp"

namespace zoq::core {

namespace {
constexpr const char* kRemovalNames[] = {"Io", "Storage", "Install", "Distribution", "Json", "Worker", "Blocked"};
}

std::string RemovalError::display() const {
  return detail::display_variant(value_, [](const auto& alt) -> std::string {
    using T = std::decay_t<decltype(alt)>;
    // The else branch compiles only for alternatives with a text member, so each type that reaches
    // this visitor must be Worker or have one.
    if constexpr (std::is_same_v<T, Worker>) {
      return "removal worker failed: " + alt.failure.display();
    } else {
      return "removal blocked: " + alt.text;
    }
  });
}
std::string RemovalError::debug() const { return detail::debug_variant(value_, kRemovalNames); }
const ErrorSource* RemovalError::cause() const { return detail::cause_variant(value_); }

}  // namespace zoq::core
