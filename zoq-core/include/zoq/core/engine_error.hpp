// The engine module's error.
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
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/storage/storage_error.hpp"

namespace zoq::core {

using distribution::DistributionError;
using storage::StorageError;

// Text payload of an `Invalid` variant.
struct InvalidText {
  std::string text;
};

class EngineError final : public ErrorSource {
 public:
  struct Task { TaskFailure failure; };
  using Value = std::variant<IoError, StorageError, DistributionError, InvalidText, Task>;

  EngineError(IoError e) : value_(std::move(e)) {}
  EngineError(StorageError e) : value_(std::move(e)) {}
  EngineError(DistributionError e) : value_(std::move(e)) {}
  EngineError(TaskFailure e) : value_(Task{std::move(e)}) {}
  static EngineError invalid(std::string text) { return EngineError(Value(InvalidText{std::move(text)})); }

  const Value& value() const { return value_; }
  std::string display() const override;
  std::string debug() const override;
  const ErrorSource* cause() const override;

 private:
  explicit EngineError(Value v) : value_(std::move(v)) {}
  Value value_;
};

}  // namespace zoq::core
