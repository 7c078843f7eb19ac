// The project module's error.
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
#include "zoq/base/task_failure.hpp"
#include "zoq/core/engine_error.hpp"

namespace zoq::core {

class ProjectError final : public ErrorSource {
 public:
  struct Task { TaskFailure failure; };
  using Value = std::variant<IoError, StorageError, EngineError, DistributionError, Task, InvalidText>;

  ProjectError(IoError e) : value_(std::move(e)) {}
  ProjectError(StorageError e) : value_(std::move(e)) {}
  ProjectError(EngineError e) : value_(std::move(e)) {}
  ProjectError(DistributionError e) : value_(std::move(e)) {}
  ProjectError(TaskFailure e) : value_(Task{std::move(e)}) {}
  static ProjectError invalid(std::string text) { return ProjectError(Value(InvalidText{std::move(text)})); }

  const Value& value() const { return value_; }
  std::string display() const override;
  std::string debug() const override;
  const ErrorSource* cause() const override;

 private:
  explicit ProjectError(Value v) : value_(std::move(v)) {}
  Value value_;
};

}  // namespace zoq::core
