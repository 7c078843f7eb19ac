// The module error enumerations of the engine, project, installation,
// maintenance and download-job modules and of the support export.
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

class DownloadJobError final : public ErrorSource {
 public:
  using Value = std::variant<IoError, StorageError, JsonError, DistributionError, InvalidText>;

  DownloadJobError(IoError e) : value_(std::move(e)) {}
  DownloadJobError(StorageError e) : value_(std::move(e)) {}
  DownloadJobError(JsonError e) : value_(std::move(e)) {}
  DownloadJobError(DistributionError e) : value_(std::move(e)) {}
  static DownloadJobError invalid(std::string text) { return DownloadJobError(Value(InvalidText{std::move(text)})); }

  const Value& value() const { return value_; }
  std::string display() const override;
  std::string debug() const override;
  const ErrorSource* cause() const override;

 private:
  explicit DownloadJobError(Value v) : value_(std::move(v)) {}
  Value value_;
};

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
