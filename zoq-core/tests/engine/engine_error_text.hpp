// The text of an Invalid engine error, or a marker naming the other variant,
// so a test's expectation shows what actually came back.
#pragma once

#include <string>
#include <variant>

#include "zoq/core/module_errors.hpp"

namespace zoq::core::engine {

inline std::string invalid_text(const EngineError& error) {
  const auto* text = std::get_if<InvalidText>(&error.value());
  return text ? text->text : "<not Invalid: " + error.debug() + ">";
}

}  // namespace zoq::core::engine
