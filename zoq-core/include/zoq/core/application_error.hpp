// ApplicationError: the error of start-up, of opening the database and of the
// application-level commands.
#pragma once

#include <variant>

#include "zoq/base/io_error.hpp"
#include "zoq/storage/storage_error.hpp"

namespace zoq::core {

// Holds exactly one of three causes in a variant; code that must tell them apart inspects value().
class ApplicationError final : public ErrorSource {
 public:
  struct NoDirectories {};
  using Value = std::variant<NoDirectories, IoError, storage::StorageError>;

  // Not explicit, so a function returning ApplicationError can hand on an IoError directly.
  ApplicationError(IoError e) : value_(std::move(e)) {}
  ApplicationError(storage::StorageError e) : value_(std::move(e)) {}
  static ApplicationError no_directories() { return ApplicationError(Value(NoDirectories{})); }

  const Value& value() const { return value_; }
  std::string display() const override;
  std::string debug() const override;
  const ErrorSource* cause() const override;

 private:
  // Private, so outside code gets the NoDirectories case only through no_directories().
  explicit ApplicationError(Value v) : value_(std::move(v)) {}
  Value value_;
};

}  // namespace zoq::core
