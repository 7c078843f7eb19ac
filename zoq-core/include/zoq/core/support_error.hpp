// The support export's error.
//
// Conventions: a transparent variant shows the wrapped error's text and
// exposes the wrapped error's own cause; a prefixed variant shows the prefix
// and the wrapped text and exposes the wrapped value as its cause; a text
// variant shows the text and has no cause. Each type converts implicitly from
// the errors it wraps (the conversion ZOQ_TRY uses), one per wrapped type.
#pragma once

#include <string>
#include <variant>

#include "zoq/base/io_error.hpp"
#include "zoq/base/json_error.hpp"
#include "zoq/base/task_failure.hpp"

namespace zoq::core {

class SupportError final : public ErrorSource {
 public:
  struct Worker { TaskFailure failure; };
  using Value = std::variant<IoError, JsonError, Worker>;

  SupportError(IoError e) : value_(std::move(e)) {}
  SupportError(JsonError e) : value_(std::move(e)) {}
  SupportError(TaskFailure e) : value_(Worker{std::move(e)}) {}

  const Value& value() const { return value_; }
  std::string display() const override;
  std::string debug() const override;
  const ErrorSource* cause() const override;

 private:
  Value value_;
};

}  // namespace zoq::core
