/*
 * Keeps a record of engine processes by id and updates each one when its child process ends. Table
 * access goes through ProcessTable::Locked, which stands for holding the table's mutex. A launch
 * calls admit and then insert under one Locked, and watch_engine_process later takes the lock
 * again to write the final state. The watcher also carries the child handle and the installation's
 * lease until that state is recorded.
 */
#include "zoq/core/engine/engine_process.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zoq::core::engine {

namespace {

// An empty optional becomes JSON null, so the key stays present for readers.
template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

bool is_running(const EngineProcess& process) { return process.state == "running"; }

}  // namespace

void to_json(nlohmann::ordered_json& json, const EngineProcess& process) {
  json = nlohmann::ordered_json::object();
  json["id"] = process.id;
  json["installation_id"] = process.installation_id;
  json["tool"] = process.tool;
  json["pid"] = optional_json(process.pid);
  json["state"] = process.state;
  json["exit_code"] = optional_json(process.exit_code);
  json["log"] = process.log;
  json["error"] = optional_json(process.error);
}

// Only checks for room and reserves nothing. The caller must insert under this same Locked, or two
// launches could both pass when one slot is left.
std::expected<void, EngineError> ProcessTable::Locked::admit() {
  auto& entries = table_->entries_;
  const auto running = static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [](const auto& e) { return is_running(e.second); }));
  if (running >= kMaxRunningProcesses) return std::unexpected(EngineError::invalid(kProcessLimitReached));
  // Finished entries go all at once when the table reaches the threshold; running ones stay
  // because their watchers still look them up.
  if (entries.size() >= kProcessTablePruneAt) std::erase_if(entries, [](const auto& e) { return !is_running(e.second); });
  return {};
}

void ProcessTable::Locked::insert(EngineProcess process) {
  // The key is copied first because process, which holds the id, is moved from in the next
  // statement. An existing entry with the same id is replaced.
  std::string key = process.id;
  table_->entries_.insert_or_assign(std::move(key), std::move(process));
}

std::vector<EngineProcess> ProcessTable::Locked::snapshot() const {
  std::vector<EngineProcess> out;
  out.reserve(table_->entries_.size());
  for (const auto& [id, process] : table_->entries_) out.push_back(process);
  return out;
}

// The pointer refers into the table, so use it only while this lock is held and the entry has not
// been erased.
EngineProcess* ProcessTable::Locked::find(const std::string& id) {
  auto it = table_->entries_.find(id);
  return it == table_->entries_.end() ? nullptr : &it->second;
}

// Never waits. An empty optional means the mutex was taken, which differs from an empty vector for
// a table without processes.
std::optional<std::vector<EngineProcess>> ProcessTable::try_snapshot() {
  AsyncMutex::Guard guard = mutex_.try_lock();
  if (!guard.owns_lock()) return std::nullopt;
  return Locked(this, std::move(guard)).snapshot();
}

std::size_t ProcessTable::Locked::size() const { return table_->entries_.size(); }

void watch_engine_process(asio::any_io_executor executor, ChildProcess child, std::shared_ptr<ProcessTable> table,
                          std::string process_id, LockFile lease) {
  // The child handle must outlive its own wait; the watcher keeps it here.
  auto owned = std::make_shared<ChildProcess>(std::move(child));
  owned->async_wait(executor, [executor, owned, table = std::move(table), id = std::move(process_id),
                               lease = std::make_shared<LockFile>(std::move(lease))](
                                  std::expected<int, IoError> outcome) mutable {
    // The grant runs after this handler has returned and may be the table's
    // last holder (the application state already gone): it keeps the table,
    // and so the mutex it unlocks, alive itself.
    ProcessTable& locking = *table;
    locking.async_lock(executor, [owned, table = std::move(table), id = std::move(id), lease = std::move(lease),
                                  outcome = std::move(outcome)](ProcessTable::Locked locked) mutable {
      // The entry may be gone by now; the lock, lease and child are still released below.
      if (EngineProcess* entry = locked.find(id)) {
        if (!outcome) {
          entry->state = "failed";
          entry->error = outcome.error().display();
        } else {
          // Exit code 0 gives exited, while 3 gives failed with exit_code 3. A failed wait sets
          // error instead and leaves exit_code alone.
          entry->state = *outcome == 0 ? "exited" : "failed";
          entry->exit_code = *outcome;
        }
      }
      { ProcessTable::Locked released = std::move(locked); }
      *lease = LockFile();   // the installation's lease ends here
      *owned = ChildProcess();
    });
  });
}

}  // namespace zoq::core::engine
