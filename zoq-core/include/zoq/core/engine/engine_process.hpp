// The engine process table: every tool the launcher started since it started,
// with the admission rules of a launch (32 running at most, pruning of
// finished entries once 128 are held), and the watcher that records how a
// tool ended and owns its installation lease while it runs.
//
// The table lives inside the EngineLauncher for the application's life and is
// never persisted. It is used only under its asynchronous FIFO mutex: a launch
// holds the guard from admission to insertion (across the start of the
// child), the watcher to update one entry, a snapshot while copying. No other
// lock is taken while the guard is held.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zoq/base/async_mutex.hpp"
#include "zoq/base/child_process.hpp"
#include "zoq/base/file_lock.hpp"
#include "zoq/core/engine/tool.hpp"
#include "zoq/core/module_errors.hpp"

namespace zoq::core::engine {

inline constexpr const char* kProcessLimitReached = "Process limit reached";
inline constexpr std::size_t kMaxRunningProcesses = 32;
inline constexpr std::size_t kProcessTablePruneAt = 128;

struct EngineProcess {
  std::string id;  // random UUID v4; also names the log file process-<id>.log
  std::int64_t installation_id = 0;
  Tool tool = Tool::Editor;
  std::optional<std::uint32_t> pid;
  std::string state;  // "running", then "exited" or "failed"
  std::optional<std::int32_t> exit_code;
  std::string log;
  std::optional<std::string> error;

  friend bool operator==(const EngineProcess&, const EngineProcess&) = default;
};

// {id, installation_id, tool, pid, state, exit_code, log, error}.
void to_json(nlohmann::ordered_json& json, const EngineProcess& process);

class ProcessTable {
 public:
  // Access to the entries while the table's guard is held.
  class Locked {
   public:
    // Refuses with `Invalid` kProcessLimitReached while 32 or more entries
    // run; otherwise prunes every finished entry once 128 or more are held.
    std::expected<void, EngineError> admit();
    void insert(EngineProcess process);
    // All entries in id order.
    std::vector<EngineProcess> snapshot() const;
    EngineProcess* find(const std::string& id);
    std::size_t size() const;

   private:
    friend class ProcessTable;
    Locked(ProcessTable* table, AsyncMutex::Guard guard) : table_(table), guard_(std::move(guard)) {}
    ProcessTable* table_;
    AsyncMutex::Guard guard_;
  };

  // Waits for the table (FIFO, no thread blocked), then runs `handler(Locked)`
  // on `executor`; the table stays locked as long as the Locked value lives.
  template <class Handler>
  void async_lock(asio::any_io_executor executor, Handler&& handler) {
    mutex_.async_lock(executor, [this, h = std::forward<Handler>(handler)](AsyncMutex::Guard guard) mutable {
      h(Locked(this, std::move(guard)));
    });
  }

  // The entries in id order at once, or nothing while the table is held or
  // awaited (synchronous callers that must not wait).
  std::optional<std::vector<EngineProcess>> try_snapshot();

 private:
  AsyncMutex mutex_;
  std::map<std::string, EngineProcess> entries_;
};

// Waits for `child` on `executor`, then records under the table's mutex how it
// ended ("exited" with 0; "failed" with any other code; "failed" with the
// error's text when waiting failed); an entry pruned meanwhile records
// nothing. Only after the guard is released is `lease` closed (ending the
// installation's shared lease), then the child handle dropped.
void watch_engine_process(asio::any_io_executor executor, ChildProcess child, std::shared_ptr<ProcessTable> table,
                          std::string process_id, LockFile lease);

}  // namespace zoq::core::engine
