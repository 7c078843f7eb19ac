/*
 * Opens the launcher's database and brings its schema up to date before the caller gets a pool.
 * The path overload fills in the connection settings and hands them to the settings overload,
 * which opens the pool, runs the migrations on one of its connections and reports how long each
 * step took. A failure in either step returns through ZOQ_TRY, so a pool whose migrations failed
 * is not handed out.
 */
#include "zoq/storage/storage_open.hpp"

#include <chrono>

#include "zoq/base/clock.hpp"
#include "zoq/base/performance.hpp"

namespace zoq::storage {

ConnectionSettings launcher_connection_settings(const std::filesystem::path& database) {
  ConnectionSettings settings;
  settings.path = database;
  settings.create_if_missing = true;
  settings.busy_timeout = std::chrono::milliseconds(5000);
  settings.slow_statement = std::chrono::milliseconds(1000);
  return settings;
}

std::expected<Pool, StorageError> open_storage(const std::filesystem::path& database, StorageOpenOptions options) {
  return open_storage(launcher_connection_settings(database), options);
}

std::expected<Pool, StorageError> open_storage(ConnectionSettings connection, StorageOpenOptions options) {
  const auto start = std::chrono::steady_clock::now();
  const auto connection_start = std::chrono::steady_clock::now();
  Pool pool = ZOQ_TRY(Pool::open(std::move(connection), options.pool));
  const std::uint64_t connection_us = elapsed_us(connection_start);

  const auto migration_start = std::chrono::steady_clock::now();
  // An empty list selects the embedded migrations, so it cannot be used to skip migrating.
  const std::span<const Migration> migrations =
      options.migrations.empty() ? std::span<const Migration>(embedded_migrations()) : options.migrations;
  ZOQ_TRY(pool.call([migrations](Connection& c) { return run_migrations(c, migrations); }));
  const std::uint64_t migration_us = elapsed_us(migration_start);

  // Reached only when both steps succeeded; a failed open writes no completion event here.
  performance_event("storage initialization completed",
                    {{"operation", "storage_open"}, {"connection_us", connection_us}, {"migration_us", migration_us}},
                    start);
  return pool;
}

}  // namespace zoq::storage
