// Opening the launcher's database: the pool with its connection settings, the
// migrations, and the "storage initialization completed" performance event.
//
// Called once per process by the application layer (open_application_storage
// in zoq-core), which blocks on it; nothing else uses the database meanwhile.
#pragma once

#include <expected>
#include <filesystem>
#include <span>

#include "zoq/storage/migrations.hpp"
#include "zoq/storage/pool.hpp"

namespace zoq::storage {

// The launcher's fixed settings for the database at `database`: created when
// missing, busy time-out 5 s, slow statements above 1 s.
ConnectionSettings launcher_connection_settings(const std::filesystem::path& database);

struct StorageOpenOptions {
  PoolSettings pool{};
  // Tests replace the embedded list; empty means the embedded migrations.
  std::span<const Migration> migrations{};
};

// Opens the pool (one connection at once), runs the migrations on one
// borrowed connection, and on success writes the performance event with
// connection_us, migration_us and elapsed_us. Errors: StorageError::Database
// when the first connection fails, StorageError::Migration when a migration
// check or migration fails; the pool is closed again and no event is written.
std::expected<Pool, StorageError> open_storage(const std::filesystem::path& database, StorageOpenOptions options = {});
std::expected<Pool, StorageError> open_storage(ConnectionSettings connection, StorageOpenOptions options);

}  // namespace zoq::storage
