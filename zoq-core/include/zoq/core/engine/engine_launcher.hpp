// EngineLauncher: the engine process service (the logs and data directories,
// a database pool handle and the table of engine processes started since
// launch).
//
// A copy is a clone: it copies the two paths and shares the pool and the
// process table, so every clone sees the same processes. ApplicationState
// holds one instance and its ProjectRegistry a clone. The table starts empty
// at every start and is never persisted; tools still running when the
// launcher ends keep running, and their leases end with the launcher.
//
// Thread safety: the paths and pool are immutable; the process table is used
// only under its asynchronous FIFO mutex (see engine_process.hpp).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "zoq/core/engine/engine_process.hpp"
#include "zoq/storage/pool.hpp"

namespace zoq::core::engine {


class EngineLauncher {
 public:
  EngineLauncher(storage::Pool pool, std::filesystem::path logs_dir, std::filesystem::path data_dir)
      : logs_dir_(std::move(logs_dir)),
        data_dir_(std::move(data_dir)),
        pool_(std::move(pool)),
        processes_(std::make_shared<ProcessTable>()) {}

  const std::filesystem::path& logs_dir() const { return logs_dir_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const storage::Pool& pool() const { return pool_; }
  // Shared by every clone; watchers keep their own reference.
  ProcessTable& processes() const { return *processes_; }
  const std::shared_ptr<ProcessTable>& process_table() const { return processes_; }

  // A copy of every entry in id order (what `engine_processes` answers),
  // handed to `done` on `executor`.
  void snapshot(asio::any_io_executor executor, std::move_only_function<void(std::vector<EngineProcess>)> done) const {
    processes_->async_lock(executor, [table = processes_, done = std::move(done)](ProcessTable::Locked locked) mutable {
      auto entries = locked.snapshot();
      { ProcessTable::Locked released = std::move(locked); }
      done(std::move(entries));
    });
  }

 private:
  std::filesystem::path logs_dir_;
  std::filesystem::path data_dir_;
  storage::Pool pool_;
  std::shared_ptr<ProcessTable> processes_;
};

// A new service with an empty process table. Only allocates; cannot fail.
inline EngineLauncher new_engine_launcher(storage::Pool pool, std::filesystem::path logs_dir,
                                          std::filesystem::path data_dir) {
  return EngineLauncher(std::move(pool), std::move(logs_dir), std::move(data_dir));
}

}  // namespace zoq::core::engine
