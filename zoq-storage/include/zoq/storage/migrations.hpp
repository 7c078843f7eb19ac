// The schema's migrations and the runner that applies them.
//
// The nine migrations are compiled in from zoq-storage/migrations/*.sql byte
// for byte; each checksum is the SHA-384 of those exact bytes (CRLF line
// ends), so a text changed after release fails every later opening of a
// database that applied it. The runner keeps its journal in the table
// `_zoq_migrations` of the same database, refuses a journal holding a failed
// row, an unknown version or a changed checksum before anything runs, and
// applies each missing migration in its own transaction. Nothing is repaired.
//
// Threading: runs on one connection inside one pool job.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "zoq/storage/connection.hpp"

namespace zoq::storage {

inline constexpr const char* kMigrationJournalTable = "_zoq_migrations";

using MigrationChecksum = std::array<std::uint8_t, 48>;

struct Migration {
  std::int64_t version = 0;
  std::string description;
  std::string sql;
  MigrationChecksum checksum{};

  // A migration whose checksum is the SHA-384 of `sql`.
  static Migration make(std::int64_t version, std::string description, std::string sql);
};

// The nine embedded migrations, ascending by version.
const std::vector<Migration>& embedded_migrations();

// SHA-384 of `bytes`.
MigrationChecksum sha384(std::string_view bytes);

// Brings the database on `connection` up to the last of `migrations`
// (ascending versions). Returns StorageError::Migration naming the version
// concerned when the journal is refused or a migration fails; migrations
// applied before a failing one stay applied.
std::expected<void, StorageError> run_migrations(Connection& connection, std::span<const Migration> migrations);

}  // namespace zoq::storage
