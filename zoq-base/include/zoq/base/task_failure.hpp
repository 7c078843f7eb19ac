// TaskFailure: the report that a task on the blocking pool ended abnormally.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zoq/base/error_source.hpp"

namespace zoq {

class TaskFailure final : public ErrorSource {
 public:
  enum class Reason { Cancelled, Panicked };

  static TaskFailure cancelled(std::uint64_t task_id) { return {task_id, Reason::Cancelled, {}}; }
  static TaskFailure panicked(std::uint64_t task_id, std::optional<std::string> message = {}) {
    return {task_id, Reason::Panicked, std::move(message)};
  }

  std::uint64_t task_id() const { return task_id_; }
  Reason reason() const { return reason_; }

  // "task N was cancelled", "task N panicked" or
  // "task N panicked with message \"...\"".
  std::string display() const override;
  std::string debug() const override;

 private:
  TaskFailure(std::uint64_t id, Reason reason, std::optional<std::string> message)
      : task_id_(id), reason_(reason), message_(std::move(message)) {}

  std::uint64_t task_id_;
  Reason reason_;
  std::optional<std::string> message_;
};

}  // namespace zoq
