// ProjectRegistry: the service through which project operations reach the
// registry, the data directory and the engine tools.
//
// Holds a clone of the EngineLauncher (sharing its process table), a copy of
// the data directory and a pool handle. Immutable after construction; safe
// to share between threads.
#pragma once

#include <filesystem>

#include "zoq/core/engine/engine_launcher.hpp"
#include "zoq/storage/pool.hpp"

namespace zoq::core::project {

class ProjectRegistry {
 public:
  ProjectRegistry(engine::EngineLauncher engines, std::filesystem::path data_dir, storage::Pool pool)
      : engines_(std::move(engines)), data_dir_(std::move(data_dir)), pool_(std::move(pool)) {}

  const engine::EngineLauncher& engines() const { return engines_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const storage::Pool& pool() const { return pool_; }

 private:
  engine::EngineLauncher engines_;
  std::filesystem::path data_dir_;
  storage::Pool pool_;
};

}  // namespace zoq::core::project
