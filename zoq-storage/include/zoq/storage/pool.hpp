// Pool: the launcher's connection pool over one SQLite file.
//
// At most `max_connections` connections, each served by its own worker
// thread that runs that connection's jobs one at a time; none stays open for
// its own sake (idle and lifetime limits close them, a reaper thread enforces
// both). Callers hand a job `F(Connection&) -> std::expected<T, StorageError>`
// to the pool:
//
//   auto future = pool.run([](Connection& c) { return storage_list_projects(c); });
//   auto rows = pool.call([&](Connection& c) { return storage_get_project(c, id); });  // blocking
//   pool.post(job, [](std::expected<T, StorageError> r) { ... });  // callback on the worker
//
// Jobs wait first come, first served for a free connection; a job that waits
// longer than the acquire time-out fails with "pool timed out while waiting
// for an open connection", and an acquisition slower than the slow-acquire
// threshold is logged at warning level, as is, once, a database that SQLite
// cannot switch to write-ahead logging (it is used in the mode it keeps). An
// idle connection is tested before it is handed out and replaced when dead.
// An exception escaping a job becomes a StorageError::Database; nothing
// throws out of the pool.
//
// A job holds its connection for its whole run (one transaction, several
// statements). A job must never wait on another pool job (four such jobs
// would exhaust the pool), and `call` must not be used from inside a job.
// Async code posts and resumes on its own executor from the callback.
//
// Pool is a shared handle: copies refer to the same pool, which closes (and
// joins its connections) when the last handle is dropped.
// Thread safety: every member is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "zoq/storage/connection.hpp"

namespace zoq::storage {

struct PoolSettings {
  std::size_t max_connections = 4;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds slow_acquire{2'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
};

// The log target of the pool's own warnings.
inline constexpr std::string_view kPoolLogTarget = "zoq_storage::pool";

struct PoolStatus {
  std::size_t open = 0;     // connections open or opening
  std::size_t idle = 0;     // connections waiting for work
  std::size_t waiting = 0;  // jobs waiting for a connection
};

namespace detail {

// A type-erased job: receives the connection, or the error that kept it from
// getting one. It must not throw.
using PoolJob = std::move_only_function<void(std::expected<Connection*, StorageError>)>;

template <class R>
struct IsStorageResult : std::false_type {};
template <class T>
struct IsStorageResult<std::expected<T, StorageError>> : std::true_type {};

StorageError job_exception(std::exception_ptr error);

class PoolCore;

}  // namespace detail

class Pool {
 public:
  // Creates the pool and opens its first connection at once (returned idle);
  // a failure to open it closes the pool again.
  static std::expected<Pool, StorageError> open(ConnectionSettings connection, PoolSettings settings = {});

  // Runs `job` on a pooled connection; the future yields its result.
  template <class F, class R = std::invoke_result_t<F&, Connection&>>
  std::future<R> run(F&& job) const {
    static_assert(detail::IsStorageResult<R>::value, "a pool job returns std::expected<T, StorageError>");
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post(std::forward<F>(job), [promise](R result) { promise->set_value(std::move(result)); });
    return future;
  }

  // Runs `job` and waits for its result (blocking code only, never inside a job).
  template <class F, class R = std::invoke_result_t<F&, Connection&>>
  R call(F&& job) const {
    return run(std::forward<F>(job)).get();
  }

  // Runs `job`, then hands its result to `done` on the worker thread.
  template <class F, class Done, class R = std::invoke_result_t<F&, Connection&>>
  void post(F&& job, Done&& done) const {
    static_assert(detail::IsStorageResult<R>::value, "a pool job returns std::expected<T, StorageError>");
    submit([fn = std::forward<F>(job), cb = std::forward<Done>(done)](
               std::expected<Connection*, StorageError> connection) mutable {
      if (!connection) {
        cb(R(std::unexpected(std::move(connection).error())));
        return;
      }
      R result = [&]() -> R {
        try {
          return fn(**connection);
        } catch (...) {
          return std::unexpected(detail::job_exception(std::current_exception()));
        }
      }();
      cb(std::move(result));
    });
  }

  PoolStatus status() const;
  const ConnectionSettings& connection_settings() const;

 private:
  struct Owner;
  explicit Pool(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {}
  void submit(detail::PoolJob job) const;

  std::shared_ptr<Owner> owner_;
};

}  // namespace zoq::storage
