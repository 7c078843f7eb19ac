// run_in_place: a blocking step for a caller that is itself a blocking-pool
// task. The step runs on the caller's thread instead of being queued on the
// pool the caller occupies and awaited there, and an exception escaping it
// is reported as the pool reports one, as the TaskFailure of a task id of its
// own, so the caller maps it exactly as it maps a pool task's failure.
//
// Thread safety: safe to call from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <type_traits>
#include <utility>

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/task_failure.hpp"

namespace zoq {

template <class F, class R = std::invoke_result_t<F&>>
std::expected<R, TaskFailure> run_in_place(F&& work) {
  const std::uint64_t id = next_task_id();
  try {
    if constexpr (std::is_void_v<R>) {
      work();
      return {};
    } else {
      return std::expected<R, TaskFailure>(std::in_place, work());
    }
  } catch (...) {
    return std::unexpected(task_failure_from_current_exception(id));
  }
}

}  // namespace zoq
