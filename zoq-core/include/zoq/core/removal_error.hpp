// RemovalError: the error of quarantining, restoring and purging managed
// installations.
#pragma once

#include "zoq/core/module_errors.hpp"

namespace zoq::core {

// Holds exactly one failure in a variant. A constructor per wrapped type lets a function returning
// RemovalError pass on lower errors without naming an alternative.
class RemovalError final : public ErrorSource {
 public:
  struct Worker { TaskFailure failure; };
  // A refusal has no underlying error object, just this text. A bare string does not convert to
  // RemovalError, so it has to come through blocked().
  struct Blocked { std::string text; };
  using Value = std::variant<IoError, StorageError, InstallError, DistributionError, JsonError, Worker, Blocked>;

  RemovalError(IoError e) : value_(std::move(e)) {}
  RemovalError(StorageError e) : value_(std::move(e)) {}
  RemovalError(InstallError e) : value_(std::move(e)) {}
  RemovalError(DistributionError e) : value_(std::move(e)) {}
  RemovalError(JsonError e) : value_(std::move(e)) {}
  RemovalError(TaskFailure e) : value_(Worker{std::move(e)}) {}
  // The safety rule that refused, shown after "removal blocked: ".
  static RemovalError blocked(std::string text) { return RemovalError(Value(Blocked{std::move(text)})); }

  const Value& value() const { return value_; }
  std::string display() const override;
  std::string debug() const override;
  const ErrorSource* cause() const override;

 private:
  // Private and explicit, so outside code cannot hand in a ready-made Value.
  explicit RemovalError(Value v) : value_(std::move(v)) {}
  Value value_;
};

}  // namespace zoq::core
