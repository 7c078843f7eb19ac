// The installation module's error.
//
// Conventions: a transparent variant shows the wrapped error's text and
// exposes the wrapped error's own cause; a prefixed variant shows the prefix
// and the wrapped text and exposes the wrapped value as its cause; a text
// variant shows the text and has no cause. Each type converts implicitly from
// the errors it wraps (the conversion ZOQ_TRY uses), one per wrapped type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "zoq/base/io_error.hpp"
#include "zoq/base/json_error.hpp"
#include "zoq/base/task_failure.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/storage/storage_error.hpp"

namespace zoq::core {

using distribution::DistributionError;
using storage::StorageError;

class InstallError final : public ErrorSource {
 public:
  struct Task { TaskFailure failure; };
  struct Registration {
    std::string path;
    StorageError source;
  };
  struct Path {
    std::filesystem::path path;
  };
  using Value = std::variant<DistributionError, StorageError, IoError, JsonError, Task, Registration, Path>;

  InstallError(DistributionError e) : value_(std::move(e)) {}
  InstallError(StorageError e) : value_(std::move(e)) {}
  InstallError(IoError e) : value_(std::move(e)) {}
  InstallError(JsonError e) : value_(std::move(e)) {}
  InstallError(TaskFailure e) : value_(Task{std::move(e)}) {}
  static InstallError registration(std::string path, StorageError source) {
    return InstallError(Value(Registration{std::move(path), std::move(source)}));
  }
  static InstallError path(std::filesystem::path path) { return InstallError(Value(Path{std::move(path)})); }

  const Value& value() const { return value_; }
  std::string display() const override;
  std::string debug() const override;
  const ErrorSource* cause() const override;

 private:
  explicit InstallError(Value v) : value_(std::move(v)) {}
  Value value_;
};

}  // namespace zoq::core
