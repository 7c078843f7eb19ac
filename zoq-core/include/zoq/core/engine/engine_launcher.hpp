// EngineLauncher: the engine process service (the logs and data directories,
// a database pool handle and the table of engine processes started since
// launch).
//
// A copy is a clone: it copies the two paths and shares the pool and the
// process table, so every clone sees the same processes. ApplicationState
// holds one instance and its ProjectRegistry a clone.
//
// Thread safety: the paths and pool are immutable; the process table is
// guarded by its own mutex, held only for map operations (never across a
// wait).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include <sys/types.h>

#include "zoq/storage/pool.hpp"

namespace zoq::core::engine {

// One engine program started by the launcher.
struct EngineProcess {};

class EngineLauncher {
 public:
  struct ProcessTable {
    std::mutex mutex;
    std::map<pid_t, EngineProcess> processes;
  };

  EngineLauncher(storage::Pool pool, std::filesystem::path logs_dir, std::filesystem::path data_dir)
      : logs_dir_(std::move(logs_dir)),
        data_dir_(std::move(data_dir)),
        pool_(std::move(pool)),
        processes_(std::make_shared<ProcessTable>()) {}

  const std::filesystem::path& logs_dir() const { return logs_dir_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const storage::Pool& pool() const { return pool_; }
  // Shared by every clone.
  ProcessTable& processes() const { return *processes_; }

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
