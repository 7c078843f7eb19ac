// JsonError: an error of a JSON reader or writer.
//
// Errors raised while text is parsed carry a 1-based line and column; errors of
// typed decoding or of writing carry none (line and column 0).
#pragma once

#include <cstddef>
#include <string>

#include "zoq/base/error_source.hpp"

namespace zoq {

class JsonError final : public ErrorSource {
 public:
  explicit JsonError(std::string message) : message_(std::move(message)) {}
  JsonError(std::string message, std::size_t line, std::size_t column)
      : message_(std::move(message)), line_(line), column_(column) {}

  const std::string& message() const { return message_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  bool has_position() const { return line_ != 0; }

  // The message, then " at line L column C" when the error has a position.
  std::string display() const override;
  // Error("message", line: L, column: C)
  std::string debug() const override;

 private:
  std::string message_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

}  // namespace zoq
