// The engine registry listing: every registered installation, each with a
// fresh inspection of its build or the reason it cannot be inspected.
//
// One query reads the whole registry; one task on the blocking pool inspects
// every build in turn (never one task per installation). No lock is taken: a
// listing reports whatever the disk shows at inspection time, also while an
// installation is being installed or removed. On success the performance
// event "engine registry listed" is written.
//
// Thread safety: safe from any thread; `done` runs on a blocking-pool thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zoq/core/engine/engine_build.hpp"
#include "zoq/core/module_errors.hpp"
#include "zoq/storage/connection.hpp"
#include "zoq/storage/pool.hpp"

namespace zoq::core::engine {

struct RegisteredEngine {
  std::int64_t id = 0;
  std::string binary_dir;             // as stored
  std::optional<std::string> sdk_root;  // as stored
  bool is_default = false;
  bool managed = false;               // a managed-installation row refers to this id
  std::optional<EngineBuild> build;   // exactly one of build and diagnostic is set
  std::optional<std::string> diagnostic;

  friend bool operator==(const RegisteredEngine&, const RegisteredEngine&) = default;
};

// {id, binary_dir, sdk_root, is_default, managed, build, diagnostic}.
void to_json(nlohmann::ordered_json& json, const RegisteredEngine& engine);

using EngineListing = std::expected<std::vector<RegisteredEngine>, EngineError>;

// The registry rows (id order) without inspection; `Storage` on failure.
std::expected<std::vector<RegisteredEngine>, storage::StorageError> storage_list_registered_engines(
    storage::Connection& connection);

// Inspects each row's build in order (blocking): a build, or the display text
// of the inspection's error as diagnostic.
void inspect_registered_engines(std::vector<RegisteredEngine>& engines);

// Lists the registry, then hands the result to `done`: `Storage` when the
// query fails, `Task` when the inspection task fails, otherwise one entry per
// installation in ascending id order.
void list_engines(const storage::Pool& pool, std::move_only_function<void(EngineListing)> done);
std::future<EngineListing> list_engines(const storage::Pool& pool);

}  // namespace zoq::core::engine
