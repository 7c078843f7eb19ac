// The maintenance module's error.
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

#include "zoq/base/json_error.hpp"
#include "zoq/base/task_failure.hpp"
#include "zoq/core/install_error.hpp"
#include "zoq/core/project_error.hpp"

namespace zoq::core {

class MaintenanceError final : public ErrorSource {
 public:
  struct NoJournal { std::int64_t registry_id; };
  struct Identity { std::string text; };
  struct Worker { TaskFailure failure; };
  using Value = std::variant<NoJournal, Identity, StorageError, JsonError, InstallError, DistributionError,
                             ProjectError, Worker>;

  MaintenanceError(StorageError e) : value_(std::move(e)) {}
  MaintenanceError(JsonError e) : value_(std::move(e)) {}
  MaintenanceError(InstallError e) : value_(std::move(e)) {}
  MaintenanceError(DistributionError e) : value_(std::move(e)) {}
  MaintenanceError(ProjectError e) : value_(std::move(e)) {}
  MaintenanceError(TaskFailure e) : value_(Worker{std::move(e)}) {}
  static MaintenanceError no_journal(std::int64_t id) { return MaintenanceError(Value(NoJournal{id})); }
  static MaintenanceError identity(std::string text) { return MaintenanceError(Value(Identity{std::move(text)})); }

  const Value& value() const { return value_; }
  std::string display() const override;
  std::string debug() const override;
  const ErrorSource* cause() const override;

 private:
  explicit MaintenanceError(Value v) : value_(std::move(v)) {}
  Value value_;
};

}  // namespace zoq::core
