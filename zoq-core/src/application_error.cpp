/*
 * Derives the display text, debug text and cause from whichever alternative the variant holds. The
 * methods go by index, so reordering the alternatives means changing all three.
 */
#include "zoq/core/application_error.hpp"

namespace zoq::core {

std::string ApplicationError::display() const {
  switch (value_.index()) {
    case 0: return "cannot resolve application directories";
    case 1: return "cannot prepare application directories: " + std::get<1>(value_).display();
    default: return std::get<2>(value_).display();
  }
}

std::string ApplicationError::debug() const {
  switch (value_.index()) {
    case 0: return "NoDirectories";
    case 1: return "Io(" + std::get<1>(value_).debug() + ")";
    default: return "Storage(" + std::get<2>(value_).debug() + ")";
  }
}

const ErrorSource* ApplicationError::cause() const {
  if (value_.index() == 1) return &std::get<1>(value_);
  // Display already shows the storage error's own text, so the chain continues from its cause.
  if (value_.index() == 2) return std::get<2>(value_).cause();
  return nullptr;
}

}  // namespace zoq::core
