/*
 * Lists the registered engines in two stages: rows are read on a database connection, then each
 * installation is inspected on the blocking pool. An InspectionTask carries the rows, the callback
 * and the timings between the stages. The callback receives either the whole list or one error for
 * a failed query, an exception or a dropped task. An engine that fails inspection stays in the
 * list with a diagnostic. The future overload wraps the callback one.
 */
#include "zoq/core/engine/engine_registry.hpp"

#include <chrono>
#include <memory>

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/clock.hpp"
#include "zoq/base/performance.hpp"
#include "zoq/base/try.hpp"

namespace zoq::core::engine {

namespace {

// EXISTS yields one row per installation even if several managed rows match, where a join would
// repeat it. The column names and the managed alias must match those read in
// storage_list_registered_engines.
constexpr const char* kListQuery =
    "SELECT i.id, i.binary_dir, i.sdk_root, i.is_default, "
    "EXISTS(SELECT 1 FROM managed_installations m WHERE m.registry_id = i.id) AS managed "
    "FROM installations i ORDER BY i.id";

// Reports cancellation when the blocking pool drops the task unrun.
struct InspectionTask {
  std::vector<RegisteredEngine> engines;
  std::move_only_function<void(EngineListing)> done;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point inspection_start;
  std::uint64_t database_us = 0;
  std::uint64_t task_id = 0;
  // Set as soon as the task starts, so the destructor does not report a cancellation for work that
  // has begun.
  bool ran = false;

  ~InspectionTask() {
    // Runs when the last shared_ptr to the task goes away. Without it a dropped task would leave
    // the caller waiting for a result that never comes.
    if (!ran && done) done(std::unexpected(EngineError(TaskFailure::cancelled(task_id))));
  }
};

}  // namespace

// Missing optional values are written as null, so the object has the same keys for each engine, in
// the order set here.
void to_json(nlohmann::ordered_json& json, const RegisteredEngine& engine) {
  json = nlohmann::ordered_json::object();
  json["id"] = engine.id;
  json["binary_dir"] = engine.binary_dir;
  json["sdk_root"] = engine.sdk_root ? nlohmann::ordered_json(*engine.sdk_root) : nlohmann::ordered_json(nullptr);
  json["is_default"] = engine.is_default;
  json["managed"] = engine.managed;
  json["build"] = engine.build ? nlohmann::ordered_json(*engine.build) : nlohmann::ordered_json(nullptr);
  json["diagnostic"] =
      engine.diagnostic ? nlohmann::ordered_json(*engine.diagnostic) : nlohmann::ordered_json(nullptr);
}

// One unreadable column fails the whole listing; rows read so far are discarded. The build and
// diagnostic fields are left for the inspection stage.
std::expected<std::vector<RegisteredEngine>, storage::StorageError> storage_list_registered_engines(
    storage::Connection& connection) {
  storage::Statement statement = ZOQ_TRY(connection.query(kListQuery));
  std::vector<RegisteredEngine> rows;
  for (;;) {
    const bool more = ZOQ_TRY(statement.step());
    if (!more) break;
    const storage::Row row = statement.row();
    RegisteredEngine engine;
    engine.id = ZOQ_TRY(row.get<std::int64_t>("id"));
    engine.binary_dir = ZOQ_TRY(row.get<std::string>("binary_dir"));
    engine.sdk_root = ZOQ_TRY(row.get<std::optional<std::string>>("sdk_root"));
    engine.is_default = ZOQ_TRY(row.get<bool>("is_default"));
    engine.managed = ZOQ_TRY(row.get<bool>("managed"));
    rows.push_back(std::move(engine));
  }
  return rows;
}

// Afterwards each engine has either a build or a diagnostic, not both. The other field is reset,
// so running this again on the same vector leaves no stale result.
void inspect_registered_engines(std::vector<RegisteredEngine>& engines) {
  for (RegisteredEngine& engine : engines) {
    std::optional<std::filesystem::path> sdk_root;
    if (engine.sdk_root) sdk_root = std::filesystem::path(*engine.sdk_root);
    auto build = inspect_engine_build(std::filesystem::path(engine.binary_dir), sdk_root);
    if (build) {
      engine.build = std::move(*build);
      engine.diagnostic.reset();
    } else {
      engine.build.reset();
      engine.diagnostic = build.error().display();
    }
  }
}

// On a query error done is called straight from the pool's callback; otherwise it is called from
// the blocking pool, so it must not rely on the caller's thread.
void list_engines(const storage::Pool& pool, std::move_only_function<void(EngineListing)> done) {
  const auto start = std::chrono::steady_clock::now();
  pool.post([](storage::Connection& connection) { return storage_list_registered_engines(connection); },
            [start, done = std::move(done)](
                std::expected<std::vector<RegisteredEngine>, storage::StorageError> rows) mutable {
              if (!rows) {
                done(std::unexpected(EngineError(std::move(rows).error())));
                return;
              }
              auto task = std::make_shared<InspectionTask>();
              task->engines = std::move(*rows);
              task->done = std::move(done);
              task->start = start;
              // Counts from the call to list_engines, so time spent queued for a database
              // connection is included. If rows arrive after 5 ms and inspection ends at 25 ms,
              // database_us is about 5000 and inspection_us about 20000, which likewise includes
              // the wait for a blocking thread.
              task->database_us = elapsed_us(start);
              task->inspection_start = std::chrono::steady_clock::now();
              task->task_id = next_task_id();
              // Handed off at once: the database worker is not kept for the file work.
              asio::post(BlockingPool::shared().executor(), [task]() {
                task->ran = true;
                // The inner lambda turns an exception from the inspection into an error result, so
                // done is still called and nothing from the inspection escapes into the pool
                // thread.
                EngineListing result = [&]() -> EngineListing {
                  try {
                    inspect_registered_engines(task->engines);
                    return std::move(task->engines);
                  } catch (...) {
                    return std::unexpected(EngineError(task_failure_from_current_exception(task->task_id)));
                  }
                }();
                if (result) {
                  performance_event("engine registry listed",
                                    {{"operation", "engine_list"},
                                     {"installation_count", static_cast<std::uint64_t>(result->size())},
                                     {"database_us", task->database_us},
                                     {"inspection_us", elapsed_us(task->inspection_start)}},
                                    task->start);
                }
                // Moved into a local so the callback and its captures are released when this
                // handler ends, even if the task object lives longer.
                auto done = std::move(task->done);
                done(std::move(result));
              });
            });
}

std::future<EngineListing> list_engines(const storage::Pool& pool) {
  // Shared because the callback runs after this function may have returned. If the callback were
  // destroyed uncalled, the promise would go with it and get() would throw a broken_promise error.
  auto promise = std::make_shared<std::promise<EngineListing>>();
  auto future = promise->get_future();
  list_engines(pool, [promise](EngineListing result) { promise->set_value(std::move(result)); });
  return future;
}

}  // namespace zoq::core::engine
