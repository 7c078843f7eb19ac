// Many small independent blocking jobs (manifest and metadata reads) spread
// over the shared blocking pool, with their results kept in order.
//
// Thread safety: call from any thread, a blocking-pool task included.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/post.hpp>

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/task_failure.hpp"

namespace zoq {

// Runs `work(i)` for every i below `count` in contiguous slices, on the
// calling thread and on up to `threads - 1` tasks of the shared pool, and
// returns once every index has run: many small independent reads (manifests,
// metadata documents) at the speed of the disk instead of one at a time. The
// caller writes each result into slot i, so results keep their order. The
// calling thread takes slices too, so a caller that is itself a pool task
// never waits on tasks queued behind it. An exception escaping `work` is
// reported as the TaskFailure of its slice (the first slice that failed).
template <class F>
std::expected<void, TaskFailure> run_blocking_for_each(std::size_t count, F&& work, std::size_t threads = 8) {
  constexpr std::size_t kSliceSize = 32;
  const std::size_t slices = (count + kSliceSize - 1) / kSliceSize;
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::optional<std::pair<std::size_t, TaskFailure>> failure;
  };
  auto shared = std::make_shared<Shared>();
  const std::uint64_t id = next_task_id();
  auto run_slices = [shared, slices, count, id, work = &work] {
    for (;;) {
      const std::size_t slice = shared->next.fetch_add(1);
      if (slice >= slices) return;
      std::optional<TaskFailure> failed;
      try {
        for (std::size_t i = slice * kSliceSize, end = std::min(count, i + kSliceSize); i < end; ++i) (*work)(i);
      } catch (...) {
        failed = task_failure_from_current_exception(id);
      }
      const std::lock_guard lock(shared->mutex);
      if (failed && (!shared->failure || shared->failure->first > slice)) shared->failure.emplace(slice, *failed);
      if (++shared->done == slices) shared->finished.notify_all();
    }
  };
  const std::size_t helpers = std::min(slices, std::max<std::size_t>(threads, 1)) - (slices > 0 ? 1 : 0);
  for (std::size_t i = 0; i < helpers; ++i) asio::post(BlockingPool::shared().executor(), run_slices);
  run_slices();
  std::unique_lock lock(shared->mutex);
  shared->finished.wait(lock, [&] { return shared->done == slices; });
  if (shared->failure) return std::unexpected(shared->failure->second);
  return {};
}

}  // namespace zoq
